#include "ledger/pastas_pendentes.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <set>

#include "config/banco_sqlite.h"
#include "foundation/apos_fork.h"
#include "foundation/disco.h"
#include "foundation/log.h"
#include "ledger/caixa_saida.h"
#include "ledger/controle_sequencial_db.h"
#include "ledger/gravacao_pendente.h"
#include "ledger/livro_numeros.h"
#include "ledger/marca_envio.h"
#include "ledger/processo.h"

namespace {

int juntaLinha(void* contexto, int colunas, char** v, char**) {
    auto* r = static_cast<std::vector<std::pair<std::string, std::string>>*>(contexto);
    if (colunas >= 2 && v[0] && v[1]) r->emplace_back(v[0], v[1]);
    return 0;
}

bool regular(const std::string& caminho) {
    struct stat st;
    return lstat(caminho.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The documents of pasta, by name: regular files, never the store's own
// ones (".cfg": its lock) nor hidden ones.
std::vector<std::string> arquivos(const std::string& pasta) {
    std::vector<std::string> r;
    for (const std::string& nome : entradasDaPasta(pasta))
        if (nome[0] != '.' && nome.find(".cfg") == std::string::npos && regular(pasta + "/" + nome))
            r.push_back(nome);
    return r;
}

bool mesmoConteudo(const std::string& a, const std::string& b) {
    size_t na = 0, nb = 0;
    char* x = leArquivoRegular(a, &na);
    char* y = leArquivoRegular(b, &nb);
    const bool igual = x && y && na == nb && memcmp(x, y, na) == 0;
    free(x);
    free(y);
    return igual;
}

// Carries de/nome to para/nome: its send mark first (a crash then leaves the
// old file unmarked where no pass reads it, and the next carry marks the
// new one), then the new name, then the old one goes. 1 carried, 0 the name
// is taken by another file, -1 failure.
int levaArquivo(const std::string& de, const std::string& para, const std::string& nome) {
    const std::string origem = de + "/" + nome, destino = para + "/" + nome;
    if (regular(destino)) {
        if (!mesmoConteudo(origem, destino)) return 0;
        // Carried by a pass cut short before the old name went.
    } else {
        if (!livroMoveMarca(arquivoDaMarca(origem.c_str()), arquivoDaMarca(destino.c_str()))) return -1;
        if (discoAtual()->vincula(origem.c_str(), destino.c_str()) != 0) {
            if (errno != EXDEV) return -1;
            size_t n = 0;
            char* dados = leArquivoRegular(origem, &n);
            const int r = dados ? criaArquivoExclusivo(para, nome, dados, n, true, nullptr) : -1;
            free(dados);
            if (r < 0) return -1;
        }
        sincronizaDiretorioPendentes(para);
    }
    if (discoAtual()->apaga(origem.c_str()) != 0) return -1;
    sincronizaDiretorioPendentes(de);
    return 1;
}

}  // namespace

bool lembraPastaPendentes(const std::string& pasta) {
    if (pasta.empty()) return false;
    const std::string eu = identidadeProcesso();
    static std::mutex* m = new std::mutex;
    static const bool refeitaNoFilho = recriaSempreNoFilho(*m);
    (void)refeitaNoFilho;
    static std::set<std::string>* lembradas = new std::set<std::string>;
    std::lock_guard<std::mutex> t(*m);
    const std::string normal = pastaNormal(pasta);
    const std::string chave = normal + '\n' + eu;
    if (lembradas->count(chave)) return true;
    ControleSequencialDB banco;
    ValorSQL v[] = {normal.c_str(), eu.c_str()};
    // Not waited on: the row matters once a document lies in the folder, and
    // every document is recorded in this ledger by a durable commit first,
    // which makes this earlier one durable with it. A start then writes no
    // sync of its own for it.
    if (!banco.ExecutaLivro("lembraPastaPendentes", "INSERT OR IGNORE INTO PASTAS_PENDENTES(PASTA, DONO) VALUES(?, ?);",
                            v, 2, nullptr, nullptr, false))
        return false;
    lembradas->insert(chave);
    return true;
}

std::vector<std::string> pastasPendentesLembradas() {
    std::vector<std::pair<std::string, std::string>> linhas;
    ControleSequencialDB banco;
    banco.ExecutaLivro("pastasPendentesLembradas", "SELECT PASTA, DONO FROM PASTAS_PENDENTES;", nullptr, 0,
                       juntaLinha, &linhas, false);
    std::set<std::string> pastas;
    for (const auto& l : linhas) pastas.insert(l.first);
    return std::vector<std::string>(pastas.begin(), pastas.end());
}

std::vector<PastaLevada> levaPastasAnteriores(const std::string& atualDada) {
    std::vector<PastaLevada> feitas;
    const std::string atual = pastaNormal(atualDada);
    std::vector<std::pair<std::string, std::string>> linhas;
    {
        ControleSequencialDB banco;
        if (!banco.ExecutaLivro("levaPastasAnteriores", "SELECT PASTA, DONO FROM PASTAS_PENDENTES ORDER BY PASTA;",
                                nullptr, 0, juntaLinha, &linhas, false))
            return feitas;
    }
    const std::string eu = identidadeProcesso();
    struct stat stAtual;
    if (atual.empty() || stat(atual.c_str(), &stAtual) != 0) return feitas;
    std::set<std::string> vivas, pastas;
    for (const auto& l : linhas) {
        pastas.insert(l.first);
        if (l.second != eu && !identidadeAusente(l.second)) vivas.insert(l.first);
    }
    for (const std::string& de : pastas) {
        struct stat st;
        if (de == atual || vivas.count(de)) continue;
        if (stat(de.c_str(), &st) != 0) {
            ControleSequencialDB banco;
            ValorSQL v[] = {de.c_str()};
            banco.ExecutaLivro("levaPastasAnteriores", "DELETE FROM PASTAS_PENDENTES WHERE PASTA = ?;", v, 1, nullptr,
                               nullptr, false);
            continue;
        }
        // The same folder under another spelling (a link): nothing to carry.
        if (st.st_dev == stAtual.st_dev && st.st_ino == stAtual.st_ino) continue;
        devolveRelatosAusentes(de);
        PastaLevada feita;
        feita.de = de;
        for (const char* sub : {"", "/Autorizados", "/Erro"}) {
            const std::string origem = de + sub, destino = atual + sub;
            const std::vector<std::string> nomes = arquivos(origem);
            if (nomes.empty()) continue;
            if (*sub && !criaPastaDuravel(destino, atual)) {
                feita.mantidos += (int)nomes.size();
                continue;
            }
            for (const std::string& nome : nomes) {
                const int r = levaArquivo(origem, destino, nome);
                if (r > 0) feita.levados++;
                else feita.mantidos++;
                if (r <= 0)
                    Logger.loga(Log::APP, Log::ERRO, 0, "levaPastasAnteriores - %s/%s mantido em %s (%s)", origem.c_str(),
                                nome.c_str(), origem.c_str(), r == 0 ? "nome ja usado na pasta em vigor" : strerror(errno));
            }
        }
        if (feita.levados > 0 || feita.mantidos > 0) {
            Logger.loga(Log::APP, Log::INFO, 2, "levaPastasAnteriores - %d arquivo(s) de %s levados para %s, %d mantidos",
                        feita.levados, de.c_str(), atual.c_str(), feita.mantidos);
            feitas.push_back(feita);
        }
        if (feita.mantidos == 0) {
            ControleSequencialDB banco;
            ValorSQL v[] = {de.c_str()};
            banco.ExecutaLivro("levaPastasAnteriores", "DELETE FROM PASTAS_PENDENTES WHERE PASTA = ?;", v, 1, nullptr,
                               nullptr, false);
        }
    }
    return feitas;
}
