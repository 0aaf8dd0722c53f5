// Disk syncs of applying the example settings file (examples/kovrena.conf)
// as the example host does: one key=value a line, "diretorio" to
// KovrenaFramework_ConfiguraDiretorio, the company's CNPJ and keys together
// to KovrenaFramework_ConfiguraKovrena after every other key (RUC and
// CodIntegracion to KovrenaFramework_ConfigurarKovrena), every other key to
// KovrenaFramework_Configura. Each iteration is a host process of its own,
// counted from its first export call to the return of its last:
//  - BM_ConfiguracaoPrimeiraPartida: on a folder that does not exist yet
//    (the databases and the protection key are made);
//  - BM_ConfiguracaoReinicio: again on the folder a first start left, with
//    the same file, as a till does at every start.
// Counters (medians): sincronias, and the same by what was synced:
// parametros (ParametroConfiguracao.db and its journal), empresas
// (ConfigEmpresa.db), sequencial (ControleSequencial.db), chave (the
// protection key file), pastas (folders: a file's name made durable) and
// outros.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "KovrenaFramework.h"
#include "ambiente_bench.h"
#include "sincronias_bench.h"

extern char** environ;

namespace {

std::string apara(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// Applies the file as examples/emite_nfce.c does; false when a line is not
// key=value.
bool aplica(const char* arquivo) {
    std::ifstream f(arquivo);
    if (!f) return false;
    std::map<std::string, std::string> empresa;
    std::string linha;
    while (std::getline(f, linha)) {
        linha = apara(linha);
        if (linha.empty() || linha[0] == '#') continue;
        size_t igual = linha.find('=');
        if (igual == std::string::npos) return false;
        const std::string chave = apara(linha.substr(0, igual)), valor = apara(linha.substr(igual + 1));
        if (chave == "diretorio") KovrenaFramework_ConfiguraDiretorio(valor.c_str());
        else if (chave == "CNPJ" || chave == "ChaveAcesso" || chave == "ChaveParceiro" || chave == "RUC" ||
                 chave == "CodIntegracion")
            empresa[chave] = valor;
        else KovrenaFramework_Configura(chave.c_str(), valor.c_str());
    }
    if (empresa.count("RUC"))
        KovrenaFramework_ConfigurarKovrena(empresa["RUC"].c_str(), empresa["CodIntegracion"].c_str(),
                                           empresa["ChaveAcesso"].c_str(), empresa["ChaveParceiro"].c_str());
    else if (empresa.count("CNPJ"))
        KovrenaFramework_ConfiguraKovrena(empresa["CNPJ"].c_str(), empresa["ChaveAcesso"].c_str(),
                                          empresa["ChaveParceiro"].c_str());
    return true;
}

// The host process: applies the file over the application directory named
// in the environment and writes its syncs, by group, to the result file.
int hospedeiro() {
    const char* app = getenv("KOVRENA_BENCH_CONF_APP");
    const char* saida = getenv("KOVRENA_BENCH_CONF_SAIDA");
    if (!app || !saida) return 2;
    // Never destroyed: the library's exit handlers still read it. The
    // library takes its directory from it at its start, as from the fixed one.
    defineAmbiente(new AmbienteBench(app));
    sincronias::registraArquivos(true);
    const long antes = sincronias::total();
    if (!aplica(KOVRENA_EXEMPLOS "/kovrena.conf")) return 3;
    const long feitas = sincronias::total() - antes;
    std::map<std::string, long> porGrupo;
    for (const auto& a : sincronias::porArquivo()) porGrupo[sincronias::grupo(a.first)] += a.second;
    FILE* f = fopen(saida, "w");
    if (!f) return 4;
    fprintf(f, "sincronias %ld\n", feitas);
    for (const auto& g : porGrupo) fprintf(f, "%s %ld\n", g.first.c_str(), g.second);
    for (const auto& a : sincronias::porArquivo()) fprintf(f, "# %s %ld\n", a.first.c_str(), a.second);
    return fclose(f) == 0 ? 0 : 4;
}
PapelBench papelHospedeiro("aplica_configuracao", hospedeiro);

// Runs the host over app; the counts it wrote, empty when it failed.
std::map<std::string, double> rodaHospedeiro(const std::string& app, const std::string& saida) {
    std::map<std::string, double> r;
    char programa[4096];
    const ssize_t n = readlink("/proc/self/exe", programa, sizeof programa - 1);
    if (n <= 0) return r;
    programa[n] = 0;
    std::vector<std::string> ambiente;
    for (char** e = environ; *e; e++) ambiente.push_back(*e);
    ambiente.push_back("KOVRENA_BENCH_PAPEL=aplica_configuracao");
    ambiente.push_back("KOVRENA_BENCH_CONF_APP=" + app);
    ambiente.push_back("KOVRENA_BENCH_CONF_SAIDA=" + saida);
    std::vector<char*> env;
    for (std::string& e : ambiente) env.push_back(&e[0]);
    env.push_back(nullptr);
    char* argv[] = {programa, nullptr};
    unlink(saida.c_str());
    pid_t pid;
    if (posix_spawn(&pid, programa, nullptr, nullptr, argv, env.data()) != 0) return r;
    int estado = 0;
    waitpid(pid, &estado, 0);
    if (!WIFEXITED(estado) || WEXITSTATUS(estado) != 0) return r;
    std::ifstream f(saida);
    std::string nome;
    double valor;
    while (f >> nome) {
        if (nome == "#") {
            std::getline(f, nome);
            continue;
        }
        if (f >> valor) r[nome] = valor;
    }
    return r;
}

double mediana(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void mede(benchmark::State& state, bool reinicio) {
    std::map<std::string, std::vector<double>> contagens;
    bool ok = true;
    PastaBench fixa;
    const std::string saida = fixa.raiz + "sincronias";
    // The restart's folder, left by one first start.
    if (reinicio && rodaHospedeiro(fixa.raiz + "app-reinicio/", saida).empty()) ok = false;
    for (auto _ : state) {
        if (!ok) break;
        PastaBench nova;
        const std::string app = reinicio ? fixa.raiz + "app-reinicio/" : nova.raiz + "app-primeira/";
        std::map<std::string, double> r = rodaHospedeiro(app, saida);
        if (r.empty()) {
            ok = false;
            break;
        }
        contagens["sincronias"].push_back(r["sincronias"]);
        for (const char* g : sincronias::GRUPOS) contagens[g].push_back(r[g]);
    }
    if (!ok) {
        state.SkipWithError("o hospedeiro falhou");
        return;
    }
    for (const auto& c : contagens) state.counters[c.first] = mediana(c.second);
}

void BM_ConfiguracaoPrimeiraPartida(benchmark::State& state) { mede(state, false); }
void BM_ConfiguracaoReinicio(benchmark::State& state) { mede(state, true); }

}  // namespace

BENCHMARK(BM_ConfiguracaoPrimeiraPartida)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ConfiguracaoReinicio)->Unit(benchmark::kMillisecond)->Iterations(5);
