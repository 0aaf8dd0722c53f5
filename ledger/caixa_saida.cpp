/*
 * Keeps receipts as files under a pending folder and tracks their state by location alone:
 * directly in the outbox a receipt waits to be reported, in a subfolder named after a process it
 * is held for that process's reply. separaRelatos moves receipts from the first place to the
 * second. From there apagaRelatoSeparado deletes them once the reply is taken, or
 * devolveRelatosAusentes puts them back when the process is gone.
 */
#include "ledger/caixa_saida.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "foundation/ambiente.h"
#include "foundation/disco.h"
#include "foundation/log.h"
#include "ledger/gravacao_pendente.h"
#include "ledger/processo.h"

namespace {
const char* const PASTA_AUTORIZADOS = "Autorizados";
// The outbox's subfolder where a process sets aside what its replies carry.
const char* const PREFIXO_RELATANDO = "relatando.";
}  // namespace

std::string pastaAutorizados(const std::string& raiz) {
    return raiz + "/" + PASTA_AUTORIZADOS;
}

std::string pastaNormal(std::string p) {
    // The search resumes at the same index after each erase, so longer runs collapse too: "a///b"
    // becomes "a//b", then "a/b". A lone "/" survives because the trailing loop stops at one
    // character.
    for (size_t i = p.find("//"); i != std::string::npos; i = p.find("//", i)) p.erase(i, 1);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

bool guardaAutorizado(const std::string& raiz, const std::string& nome, const std::string& recibo,
                      std::string* caminho, bool* novo) {
    const std::string autorizados = pastaAutorizados(raiz);
    // The folder must exist durably before the file is made in it. A negative r is failure, 1
    // means this call made the file, and another value means a copy was already there, which also
    // counts as success.
    const int r = criaPastaDuravel(autorizados, raiz)
                      ? criaArquivoExclusivo(autorizados, nome, recibo.data(), recibo.size(), true, nullptr)
                      : -1;
    if (r < 0) return false;
    if (caminho) *caminho = autorizados + "/" + nome;
    if (novo) *novo = r == 1;
    return true;
}

std::vector<std::string> arquivosAutorizados(const std::string& raiz) {
    const std::string autorizados = pastaAutorizados(raiz);
    std::vector<std::string> nomes = entradasDaPasta(autorizados);
    std::sort(nomes.begin(), nomes.end());
    std::vector<std::string> r;
    // lstat does not follow links, so symbolic links are left out. The subfolders of set-aside
    // receipts fail the regular-file test, which keeps them out of both the listing and the
    // removal by age.
    struct stat st;
    for (const std::string& nome : nomes)
        if (nome[0] != '.' && lstat((autorizados + "/" + nome).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            r.push_back(autorizados + "/" + nome);
    return r;
}

int apagaAutorizadosAntigos(const std::string& raiz, unsigned int dias) {
    // Signed 64-bit arithmetic lets a large dias give a negative limit instead of wrapping. At
    // second 1000000 with dias 2 the limit is 827200, and a file written exactly then stays.
    const long long limite = (long long)agoraSegundos() - (long long)dias * 86400;
    int apagados = 0;
    for (const std::string& caminho : arquivosAutorizados(raiz)) {
        struct stat st;
        if (lstat(caminho.c_str(), &st) != 0 || (long long)st.st_mtime >= limite) continue;
        if (discoAtual()->apaga(caminho.c_str()) != 0) continue;
        apagados++;
        Logger.loga(Log::APP, Log::INFO, 0, "apagaAutorizadosAntigos - retorno nao relatado em %u dias apagado: %s",
                    dias, caminho.c_str());
    }
    // One sync after the loop covers all the removals.
    if (apagados) sincronizaDiretorioPendentes(pastaAutorizados(raiz));
    return apagados;
}

std::vector<std::string> separaRelatos(const std::string& raiz, const std::vector<std::string>& arquivos) {
    std::vector<std::string> postos;
    if (arquivos.empty()) return postos;
    const std::string autorizados = pastaAutorizados(raiz);
    const std::string eu = identidadeProcesso();
    // Without an owner lock nobody could ever give them back: they stay in
    // the outbox until delivered (told again, never lost, if this process
    // dies first).
    if (!donoComTrava(eu)) return arquivos;
    const std::string reservados = autorizados + "/" + PREFIXO_RELATANDO + eu;
    // EEXIST is the normal case of a folder left by an earlier reply of this same process, and it
    // is reused.
    if (discoAtual()->criaPasta(reservados.c_str(), 0700) != 0 && errno != EEXIST) {
        for (const std::string& a : arquivos) discoAtual()->apaga(a.c_str());
        return postos;
    }
    for (const std::string& a : arquivos) {
        const size_t barra = a.find_last_of('/');
        const std::string destino = reservados + "/" + (barra == std::string::npos ? a : a.substr(barra + 1));
        // A file that cannot be moved, for instance because another process took it first, is left
        // out of the result, so the caller reports only what it holds.
        if (discoAtual()->renomeia(a.c_str(), destino.c_str()) == 0) postos.push_back(destino);
    }
    sincronizaDiretorioPendentes(autorizados);
    return postos;
}

// The prefix test protects the outbox itself: without an owner lock separaRelatos returns paths
// directly in it, and their parent folder must not be removed.
void apagaRelatoSeparado(const std::string& arquivo) {
    discoAtual()->apaga(arquivo.c_str());
    const std::string pasta = arquivo.substr(0, arquivo.find_last_of('/'));
    const size_t barra = pasta.find_last_of('/');
    if (pasta.compare(barra == std::string::npos ? 0 : barra + 1, strlen(PREFIXO_RELATANDO), PREFIXO_RELATANDO) == 0)
        discoAtual()->apagaPasta(pasta.c_str());   // once empty
}

void devolveRelatosAusentes(const std::string& raiz) {
    const std::string autorizados = pastaAutorizados(raiz);
    const size_t prefixo = strlen(PREFIXO_RELATANDO);
    for (const std::string& sub : entradasDaPasta(autorizados)) {
        // The text after the prefix is the identity separaRelatos appended, so the folder name
        // alone tells whose receipts these are.
        if (sub.compare(0, prefixo, PREFIXO_RELATANDO) != 0 || !identidadeAusente(sub.substr(prefixo))) continue;
        const std::string pasta = autorizados + "/" + sub;
        // Linking fails with EEXIST where a rename would replace the copy in the outbox. The
        // set-aside name goes only once the outbox has one, so an interruption in between leaves
        // two names and the next pass finishes the job. After another error the file stays where
        // it is for a later pass.
        for (const std::string& nome : entradasDaPasta(pasta)) {
            // A copy told again since stands; this one was never delivered.
            if (discoAtual()->vincula((pasta + "/" + nome).c_str(), (autorizados + "/" + nome).c_str()) == 0 ||
                errno == EEXIST)
                discoAtual()->apaga((pasta + "/" + nome).c_str());
        }
        discoAtual()->apagaPasta(pasta.c_str());
        sincronizaDiretorioPendentes(autorizados);
    }
}
