#include "ledger/marca_envio.h"

#include <stdlib.h>
#include <string.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/disco.h"
#include "foundation/log.h"
#include "ledger/gravacao_pendente.h"
#include "ledger/processo.h"

namespace {

// The mark file an older release wrote in the store folder's work subfolder.
const char* const PREFIXO_MARCA = "enviando.";

// Work folder and old mark name of a stored file; false for a path without both.
bool localMarca(const char* caminho, std::string* pasta, std::string* nome) {
    std::string c = expandePendentes(caminho);
    size_t barra = c.find_last_of('/');
    if (c.empty() || barra == std::string::npos || barra + 1 >= c.size()) return false;
    *pasta = c.substr(0, barra) + "/" + PASTA_TRABALHO_PENDENTES;
    *nome = PREFIXO_MARCA + c.substr(barra + 1);
    return true;
}

}  // namespace

std::string arquivoDaMarca(const char* caminho) {
    std::string c = expandePendentes(caminho);
    size_t barra = c.find_last_of('/');
    if (c.empty() || barra == std::string::npos) return c;
    char* pasta = realpath(barra == 0 ? "/" : c.substr(0, barra).c_str(), nullptr);
    if (!pasta) return c;
    std::string r = std::string(pasta) + c.substr(barra);
    free(pasta);
    return r;
}

bool marcaArquivo(const char* caminho, const char* hash, LinhaLivro l) {
    if (!hash) return false;
    l.arquivo = arquivoDaMarca(caminho);
    l.hash = hash;
    l.estado = LIVRO_ENVIADO;
    if (l.arquivo.empty() || !livroMarca(l, identidadeProcesso())) {
        Logger.loga(Log::APP, Log::ERRO, 0, "marcaEnvio - falha ao marcar %s", l.arquivo.c_str());
        return false;
    }
    return true;
}

bool envioMarcado(const char* caminho, const char* hash) {
    if (!hash) return false;
    bool marcado = false;
    if (!livroMarcado(arquivoDaMarca(caminho), hash, &marcado)) return true;
    if (marcado) return true;
    std::string pasta, nome;
    if (!localMarca(caminho, &pasta, &nome)) return false;
    char* conteudo = leArquivoRegular(pasta + "/" + nome, nullptr);
    bool r = conteudo && strcmp(conteudo, hash) == 0;
    free(conteudo);
    return r;
}

void desmarcaEnvio(const char* caminho) {
    // A file still there (its removal or move failed) keeps its mark: the
    // next pass asks for it by key instead of sending it blind again.
    struct stat st;
    if (caminho && lstat(expandePendentes(caminho).c_str(), &st) == 0) {
        Logger.loga(Log::APP, Log::ERRO, 0, "desmarcaEnvio - %s continua na pasta (errno=%d); marca mantida", caminho,
                    errno);
        return;
    }
    livroDesmarca(arquivoDaMarca(caminho));
    std::string pasta, nome;
    if (localMarca(caminho, &pasta, &nome)) discoAtual()->apaga((pasta + "/" + nome).c_str());
}

// Writes the row's document into the pending folder raiz (synced; a file of
// that name already there is this document). marca: it may have reached the
// service, so the row becomes the file's send mark and the resend asks for
// it by key before it could ever send it again; else the row goes.
bool passaParaPendentes(const std::string& raiz, const LinhaLivro& l, bool marca) {
    if (raiz.empty() || l.chaveConsulta.empty() || l.documento.empty()) return false;
    const std::string conteudo = conteudoPendente(l.documento.c_str(), l.parametros.c_str());
    const std::string nome = l.chaveConsulta + ".xml";
    if (criaArquivoExclusivo(raiz, nome, conteudo.data(), conteudo.size(), true, nullptr) < 0) {
        Logger.loga(Log::APP, Log::ERRO, 0, "passaParaPendentes - falha ao gravar %s/%s (errno=%d)", raiz.c_str(),
                    nome.c_str(), errno);
        return false;
    }
    if (!marca) return livroApaga(l.id, l.dono);
    char* conteudoGravado = leArquivoRegular(raiz + "/" + nome, nullptr);
    char* hash = conteudoGravado ? hashConteudoPendente(conteudoGravado) : nullptr;
    bool ok = hash && livroPassaMarca(l.id, l.dono, arquivoDaMarca((raiz + "/" + nome).c_str()), hash, LIVRO_INCERTO);
    free(conteudoGravado);
    free(hash);
    return ok;
}
