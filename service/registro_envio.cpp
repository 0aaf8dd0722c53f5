#include "service/registro_envio.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "foundation/log.h"
#include "foundation/texto.h"
#include "service/barreira.h"
#include "service/documento_generico.h"
#include "service/documento_geral.h"
#include "service/envio_marcado.h"
#include "service/gerente_documentos.h"
#include "service/gravacao_pendente.h"

namespace {

const char* const PASTA_EM_ENVIO = "EmEnvio";
const char* const PASTA_AUTORIZADOS = "Autorizados";

std::string nomeMaquina() {
    char h[256] = {0};
    gethostname(h, sizeof(h) - 1);
    std::string r;
    for (const char* p = h; *p; p++)
        if (isalnum((unsigned char)*p) || *p == '-') r += *p;
    return r.empty() ? "maquina" : r;
}

// The folder name of this process: host_boot_pid_start. No '.', so the
// store lists it as a subgroup, never as a document.
std::string identidade() {
    unsigned long long inicio = 0;
    inicioProcessoPendentes((long)getpid(), &inicio);
    return nomeMaquina() + "_" + idBootPendentes() + "_" + std::to_string((long)getpid()) + "_" +
           std::to_string(inicio);
}

// True when the folder's process, on this machine, is gone.
bool processoAusente(const std::string& nome) {
    std::vector<std::string> partes;
    size_t i = 0;
    for (size_t j; (j = nome.find('_', i)) != std::string::npos; i = j + 1) partes.push_back(nome.substr(i, j - i));
    partes.push_back(nome.substr(i));
    if (partes.size() != 4 || partes[0] != nomeMaquina()) return false;
    // Another boot of this machine: everything it ran is over.
    if (partes[1] != idBootPendentes()) return !idBootPendentes().empty();
    long pid = atol(partes[2].c_str());
    unsigned long long atual = 0;
    if (pid <= 0) return false;
    return !inicioProcessoPendentes(pid, &atual) || std::to_string(atual) != partes[3];
}

// Creates a folder and syncs its parent, once per path in the process.
bool criaDuravel(const std::string& pasta, const std::string& pai) {
    // Never destroyed: a command-port emission may still record while the
    // process's static destructors run.
    static std::mutex* m = new std::mutex;
    static std::set<std::string>* feitas = new std::set<std::string>;
    std::lock_guard<std::mutex> t(*m);
    if (feitas->count(pasta)) return true;
    if (mkdir(pasta.c_str(), 0700) != 0 && errno != EEXIST) return false;
    sincronizaDiretorioPendentes(pai);
    feitas->insert(pasta);
    return true;
}

std::vector<std::string> entradas(const std::string& pasta) {
    std::vector<std::string> r;
    if (DIR* d = opendir(pasta.c_str())) {
        while (struct dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) r.push_back(e->d_name);
        closedir(d);
    }
    return r;
}

void removePasta(const std::string& pasta) {
    std::string trabalho = pasta + "/" + PASTA_TRABALHO_PENDENTES;
    for (const std::string& e : entradas(trabalho)) unlink((trabalho + "/" + e).c_str());
    rmdir(trabalho.c_str());
    rmdir(pasta.c_str());
}

}  // namespace

bool gravaRegistroEnvio(const char* pasta, DocumentoGeral* documento, std::string* caminho) {
    caminho->clear();
    if (!documento || documento->estaPendente()) return true;
    std::string chave = chaveConsultavel(documento);
    if (chave.empty()) return true;
    char* dados = documento->dados();
    if (!dados) return true;
    std::string raiz = expandePendentes(pasta);
    std::string emEnvio = raiz + "/" + PASTA_EM_ENVIO;
    std::string nossa = emEnvio + "/" + identidade();
    if (raiz.empty() || !criaDuravel(emEnvio, raiz) || !criaDuravel(nossa, emEnvio)) {
        Logger.loga(Log::APP, Log::ERRO, 0, "gravaRegistroEnvio - pasta %s indisponivel", nossa.c_str());
        return false;
    }
    std::string conteudo = std::string("<Documento>") + dados + "</Documento><Parametros>";
    if (documento->parametrosUsuario()) conteudo += documento->parametrosUsuario();
    conteudo += "</Parametros>";
    std::string nome = chave + ".xml";
    int r = criaArquivoExclusivo(nossa, nome, conteudo.data(), conteudo.size(), true, nullptr);
    if (r == 0 && substituiArquivoPendente(nossa + "/" + nome, conteudo.data(), conteudo.size())) r = 1;
    if (r != 1) {
        Logger.loga(Log::APP, Log::ERRO, 0, "gravaRegistroEnvio - falha ao gravar %s/%s", nossa.c_str(), nome.c_str());
        return false;
    }
    *caminho = nossa + "/" + nome;
    return true;
}

void apagaRegistroEnvio(const std::string& caminho) {
    if (!caminho.empty()) unlink(caminho.c_str());
}

namespace {
// A plain pointer: a thread_local with a destructor would keep the library
// from being unloaded.
thread_local std::vector<std::string>* aEntregar = nullptr;
}

void entregaAposRetorno(const std::vector<std::string>& caminhos) {
    if (caminhos.empty()) return;
    if (!aEntregar) aEntregar = new std::vector<std::string>();
    aEntregar->insert(aEntregar->end(), caminhos.begin(), caminhos.end());
}

void entregaRegistrosEnvio() noexcept {
    std::vector<std::string>* v = aEntregar;
    if (!v) return;
    aEntregar = nullptr;
    for (const std::string& c : *v) unlink(c.c_str());
    delete v;
}

int resolveRegistrosEnvio(GerenteDocumentos& destino, const char* pasta) {
    std::string raiz = expandePendentes(pasta);
    std::string emEnvio = raiz + "/" + PASTA_EM_ENVIO;
    int resolvidos = 0;
    for (const std::string& dono : entradas(emEnvio)) {
        std::string d = emEnvio + "/" + dono;
        struct stat st;
        if (lstat(d.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !processoAusente(dono)) continue;
        bool completo = true;
        for (const std::string& nome : entradas(d)) {
            if (nome == PASTA_TRABALHO_PENDENTES) continue;
            std::string arquivo = d + "/" + nome;
            char* conteudo = leArquivoRegular(arquivo, nullptr);
            char* texto = nullptr;
            char* parametros = nullptr;
            if (conteudo) separaDocumentoPendente(conteudo, &texto, &parametros);
            free(conteudo);
            std::unique_ptr<DocumentoGeral> doc;
            if (texto) {
                DocumentoGenerico fabrica;
                doc.reset(fabrica.novoDocumento(texto));
            }
            free(texto);
            free(parametros);
            std::string chave = chaveConsultavel(doc.get());
            SituacaoChave s;
            if (!chave.empty()) {
                s = consultaChave(destino, chave, doc->ambiente(), doc->CNPJ());
                if (s.resultado == SituacaoChave::FALHOU) {
                    completo = false;
                    break;
                }
            } else {
                s.resultado = SituacaoChave::DESCONHECIDA;
            }
            if (s.resultado == SituacaoChave::CONHECIDA) {
                Logger.loga(Log::APP, Log::INFO, 2, "resolveRegistrosEnvio - %s conhecido do servico (%d)", chave.c_str(),
                            s.status);
                // Its reply is kept, whole and synced, before the record goes:
                // the host that should have had it is gone.
                std::string autorizados = raiz + "/" + PASTA_AUTORIZADOS;
                if (!criaDuravel(autorizados, raiz) ||
                    criaArquivoExclusivo(autorizados, nome, s.recibo.data(), s.recibo.size(), true, nullptr) < 0) {
                    Logger.loga(Log::APP, Log::ERRO, 0, "resolveRegistrosEnvio - falha ao guardar o retorno de %s",
                                chave.c_str());
                    completo = false;
                    continue;
                }
                destino.anexaResultado(s.status, duplica(s.recibo.c_str()));
                unlink(arquivo.c_str());
            } else {
                // Unknown to the service: the resend sends it. Linked, so the
                // pending folder gets it whole; a file there of that name
                // already is this document.
                Logger.loga(Log::APP, Log::INFO, 2, "resolveRegistrosEnvio - %s para reenvio", nome.c_str());
                std::string final = raiz + "/" + nome;
                if (link(arquivo.c_str(), final.c_str()) != 0 && errno != EEXIST) {
                    Logger.loga(Log::APP, Log::ERRO, 0, "resolveRegistrosEnvio - falha ao mover %s", arquivo.c_str());
                    completo = false;
                    continue;
                }
                sincronizaDiretorioPendentes(raiz);
                unlink(arquivo.c_str());
            }
            resolvidos++;
        }
        if (!completo) break;
        removePasta(d);
    }
    return resolvidos;
}
