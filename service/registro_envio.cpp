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
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "config/controle_sequencial.h"
#include "config/controle_sequencial_db.h"
#include "documents/documento_geral.h"
#include "documents/gravacao_pendente.h"
#include "foundation/arquivos.h"
#include "foundation/log.h"
#include "foundation/processo.h"
#include "foundation/texto.h"
#include "foundation/texto_reutilizado.h"
#include "service/barreira.h"
#include "service/documento_generico.h"
#include "service/envio_marcado.h"
#include "service/gerente_documentos.h"

namespace {

const char* const PASTA_EM_ENVIO = "EmEnvio";
// A record whose document was abandoned (substituted or discarded): its key
// followed by this, never sent again.
const char* const SUFIXO_ABANDONADO = ".abandonado.xml";

bool abandonado(const std::string& nome) {
    const size_t n = strlen(SUFIXO_ABANDONADO);
    return nome.size() > n && nome.compare(nome.size() - n, n, SUFIXO_ABANDONADO) == 0;
}
const char* const PASTA_AUTORIZADOS = "Autorizados";

// Creates a folder and syncs its parent, once per path in the process.
bool criaDuravel(const std::string& pasta, const std::string& pai) {
    // Never destroyed: a command-port emission may still record while the
    // process's static destructors run.
    static std::mutex* m = new std::mutex;
    static std::set<std::string>* feitas = new std::set<std::string>;
    std::lock_guard<std::mutex> t(*m);
    // A folder removed meanwhile (by hand) is made again.
    struct stat st;
    if (feitas->count(pasta) && stat(pasta.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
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

namespace {

struct NumeroDaChave {
    int modelo, serie;
    std::string cnpj;
    unsigned long numero;
    explicit NumeroDaChave(const std::string& chave)
        : modelo(atoi(chave.substr(20, 2).c_str())),
          serie(atoi(chave.substr(22, 3).c_str())),
          cnpj(chave.substr(6, 14)),
          numero(strtoul(chave.substr(25, 9).c_str(), nullptr, 10)) {}
};

// The document cannot leave without its record: its number is lost, and
// its error names why.
bool falhaRegistro(DocumentoGeral* documento, const std::string& chave, const std::string& pasta, int erro) {
    NumeroDaChave n(chave);
    perdeReservaNumero(n.modelo, n.cnpj.c_str(), documento->ambiente(), n.serie, n.numero);
    std::string m = "Falha ao gravar documento pendente";
    if (erro == ENOSPC || erro == EDQUOT || erro == EFBIG) {
        m += ": disco cheio (libere espaco na pasta de pendentes e emita de novo)";
    } else {
        // Where and why: a bare "no such file" names neither the folder nor
        // what to fix.
        char* motivo = motivo_pasta_indisponivel(pasta.c_str(), erro);
        if (motivo) m += std::string(": ") + motivo;
        free(motivo);
    }
    documento->configuraErro(999, m.c_str());
    return false;
}

const char* const MARCA_ORIGEM = "\n<OrigemPendente>";
const char* const FIM_ORIGEM = "</OrigemPendente>";

// A stored document given in the service's input layout (Envio): converted
// and numbered at each send.
bool entradaSemNumero(DocumentoGeral* documento) {
    const char* entrada = documento->dadosXMLEntrada();
    const char* envio = entrada ? strstr(entrada, "<Envio") : nullptr;
    return envio && envio - entrada < 128;
}

// The stored input a record names (its content hash), "" when none.
std::string origemDoRegistro(const char* conteudo) {
    const char* fim = conteudo ? strstr(conteudo, "</Parametros>") : nullptr;
    const char* p = fim ? strstr(fim, MARCA_ORIGEM) : nullptr;
    if (!p) return std::string();
    p += strlen(MARCA_ORIGEM);
    const char* f = strstr(p, FIM_ORIGEM);
    return f ? std::string(p, (size_t)(f - p)) : std::string();
}

}  // namespace

bool gravaRegistroEnvio(const char* pasta, DocumentoGeral* documento, std::string* caminho) {
    caminho->clear();
    if (!documento) return true;
    std::string chave = chaveConsultavel(documento);
    if (chave.empty()) return true;
    const bool numeradoNoEnvio = documento->estaPendente() && entradaSemNumero(documento);
    if (documento->estaPendente() && !numeradoNoEnvio) {
        // Its stored file and its send mark stand for it; a number it took
        // for this send leaves no reservation behind.
        NumeroDaChave n(chave);
        liberaReservaNumero(n.modelo, n.cnpj.c_str(), documento->ambiente(), n.serie, n.numero);
        return true;
    }
    char* dados = documento->dados();
    if (!dados) return true;
    std::string raiz = expandePendentes(pasta);
    std::string emEnvio = raiz + "/" + PASTA_EM_ENVIO;
    std::string nossa = emEnvio + "/" + identidadeProcesso();
    errno = 0;
    if (raiz.empty() || !criaDuravel(emEnvio, raiz) || !criaDuravel(nossa, emEnvio)) {
        int erro = errno;
        Logger.loga(Log::APP, Log::ERRO, 0, "gravaRegistroEnvio - pasta %s indisponivel", nossa.c_str());
        return falhaRegistro(documento, chave, raiz.empty() ? std::string(pasta ? pasta : "") : nossa, erro);
    }
    // Made in a reused text: the document is long and written at every emission.
    const char* parametros = documento->parametrosUsuario();
    const size_t tamanhoDados = strlen(dados), tamanhoParametros = parametros ? strlen(parametros) : 0;
    TextoReutilizado reutilizado;
    std::string& conteudo = *reutilizado;
    conteudo.reserve(tamanhoDados + tamanhoParametros + 64);
    conteudo.append("<Documento>").append(dados, tamanhoDados).append("</Documento><Parametros>");
    if (parametros) conteudo.append(parametros, tamanhoParametros);
    conteudo.append("</Parametros>");
    // A stored input numbered by this send (a sale dropped into an emission
    // folder): the record names it, so whoever settles the record takes it
    // out of the store first and it is never numbered again.
    if (numeradoNoEnvio && documento->nome()) conteudo.append(MARCA_ORIGEM).append(documento->nome()).append(FIM_ORIGEM);
    std::string nome = chave + ".xml";
    int r = criaArquivoExclusivo(nossa, nome, conteudo.data(), conteudo.size(), true, nullptr);
    int erro = errno;
    if (r == 0 && substituiArquivoPendente(nossa + "/" + nome, conteudo.data(), conteudo.size())) r = 1;
    else if (r == 0) erro = errno;
    if (r != 1) {
        Logger.loga(Log::APP, Log::ERRO, 0, "gravaRegistroEnvio - falha ao gravar %s/%s (errno=%d)", nossa.c_str(),
                    nome.c_str(), erro);
        return falhaRegistro(documento, chave, nossa, erro);
    }
    *caminho = nossa + "/" + nome;
    // The record now keeps the number known: its reservation row may go.
    NumeroDaChave n(chave);
    liberaReservaNumero(n.modelo, n.cnpj.c_str(), documento->ambiente(), n.serie, n.numero);
    return true;
}

namespace {

// Moves a record into the pending folder, linked, so the folder gets it
// whole (a file there of that name already is this document). marcado: the
// document may have reached the service, so its send mark is made first and
// the resend pass asks for it by key before it could ever send it again.
bool passaParaPendentes(const std::string& raiz, const std::string& arquivo, bool marcado) {
    size_t barra = arquivo.find_last_of('/');
    if (raiz.empty() || barra == std::string::npos) return false;
    std::string final = raiz + "/" + arquivo.substr(barra + 1);
    if (marcado) {
        char* conteudo = leArquivoRegular(arquivo, nullptr);
        char* hash = conteudo ? hashConteudoPendente(conteudo) : nullptr;
        bool ok = hash && marcaEnvio(final.c_str(), hash);
        free(conteudo);
        free(hash);
        if (!ok) return false;
    }
    if (link(arquivo.c_str(), final.c_str()) != 0 && errno != EEXIST) {
        Logger.loga(Log::APP, Log::ERRO, 0, "passaParaPendentes - falha ao mover %s (errno=%d)", arquivo.c_str(), errno);
        return false;
    }
    sincronizaDiretorioPendentes(raiz);
    unlink(arquivo.c_str());
    return true;
}

}  // namespace

bool pendenteIncerto(const char* pasta, const std::string& registro) {
    if (registro.empty()) return false;
    bool ok = passaParaPendentes(expandePendentes(pasta), registro, true);
    if (ok) Logger.loga(Log::APP, Log::INFO, 2, "pendenteIncerto - situacao desconhecida, pendente para consulta: %s",
                        registro.c_str());
    else Logger.loga(Log::APP, Log::ERRO, 0, "pendenteIncerto - registro mantido para consulta: %s", registro.c_str());
    return ok;
}

bool abandonaRegistroEnvio(const std::string& registro, std::string* novo) {
    size_t ponto = registro.rfind(".xml");
    if (registro.empty() || ponto == std::string::npos || abandonado(registro)) {
        *novo = registro;
        return !registro.empty();
    }
    *novo = registro.substr(0, ponto) + SUFIXO_ABANDONADO;
    if (rename(registro.c_str(), novo->c_str()) != 0) {
        Logger.loga(Log::APP, Log::ERRO, 0, "abandonaRegistroEnvio - falha ao marcar %s (errno=%d)", registro.c_str(),
                    errno);
        *novo = registro;
        return false;
    }
    sincronizaDiretorioPendentes(pastaDoArquivo(*novo));
    Logger.loga(Log::APP, Log::INFO, 2, "abandonaRegistroEnvio - %s", novo->c_str());
    return true;
}

void apagaRegistroEnvio(const std::string& caminho) {
    if (!caminho.empty()) unlink(caminho.c_str());
}

namespace {
// Records whose reply went to a caller, by the caller's thread. Never
// destroyed: an export may still run while static destructors do.
std::mutex& mutexEntregas() {
    static std::mutex* m = new std::mutex;
    return *m;
}
std::map<std::thread::id, std::vector<std::string>>& entregas() {
    static auto* e = new std::map<std::thread::id, std::vector<std::string>>;
    return *e;
}
}  // namespace

void entregaAposRetorno(const std::vector<std::string>& caminhos) {
    if (caminhos.empty()) return;
    std::lock_guard<std::mutex> t(mutexEntregas());
    std::vector<std::string>& v = entregas()[std::this_thread::get_id()];
    v.insert(v.end(), caminhos.begin(), caminhos.end());
}

void entregaRegistrosEnvio() noexcept {
    try {
        std::vector<std::string> v;
        {
            std::lock_guard<std::mutex> t(mutexEntregas());
            auto it = entregas().find(std::this_thread::get_id());
            if (it == entregas().end()) return;
            v.swap(it->second);
            entregas().erase(it);
        }
        for (const std::string& c : v) unlink(c.c_str());
    } catch (...) {
        // Records kept only cost a query once this process is gone.
    }
}

void entregaTodosRegistrosEnvio() noexcept {
    try {
        std::map<std::thread::id, std::vector<std::string>> todas;
        {
            std::lock_guard<std::mutex> t(mutexEntregas());
            todas.swap(entregas());
        }
        for (const auto& e : todas)
            for (const std::string& c : e.second) unlink(c.c_str());
    } catch (...) {
    }
}

namespace {

// True when the folder of records holds one of that number.
bool temRegistroDoNumero(const std::string& pasta, const ReservaNumero& r) {
    char modelo[16], serie[16], numero[32];
    snprintf(modelo, sizeof(modelo), "%02d", r.modelo % 100);
    snprintf(serie, sizeof(serie), "%03d", r.serie % 1000);
    snprintf(numero, sizeof(numero), "%09lld", r.numero % 1000000000LL);
    for (const std::string& nome : entradas(pasta)) {
        if (nome.size() < 48 || (nome.compare(44, std::string::npos, ".xml") != 0 && !abandonado(nome))) continue;
        if (nome.compare(6, 14, r.cnpj) == 0 && nome.compare(20, 2, modelo) == 0 && nome.compare(22, 3, serie) == 0 &&
            nome.compare(25, 9, numero) == 0)
            return true;
    }
    return false;
}

// A number no document will carry: written to the error folder (a
// "NumeroSemDocumento_..." file the error report carries), to be voided.
bool registraParaInutilizar(const std::string& raiz, int modelo, const std::string& cnpj, int ambiente, int serie,
                            long long numero) {
    char nome[96], conteudo[640];
    snprintf(nome, sizeof(nome), "NumeroSemDocumento_%d_%s_%d_%d_%lld.xml", modelo, cnpj.c_str(), ambiente, serie,
             numero);
    snprintf(conteudo, sizeof(conteudo),
             "<Documento><NumeroSemDocumento><mod>%d</mod><CNPJ>%s</CNPJ><tpAmb>%d</tpAmb><serie>%d</serie>"
             "<nNF>%lld</nNF></NumeroSemDocumento></Documento><Parametros></Parametros>\n<Resultado><Codigo>999"
             "</Codigo><Mensagem>Numero %lld da serie %d (modelo %d) reservado sem documento emitido: inutilizar o "
             "numero</Mensagem></Resultado>",
             modelo, cnpj.c_str(), ambiente, serie, numero, numero, serie, modelo);
    std::string erro = raiz + "/Erro";
    if (!criaDuravel(erro, raiz) || criaArquivoExclusivo(erro, nome, conteudo, strlen(conteudo), true, nullptr) < 0) {
        Logger.loga(Log::APP, Log::ERRO, 0, "registraParaInutilizar - falha ao registrar %s", nome);
        return false;
    }
    Logger.loga(Log::APP, Log::ERRO, 0, "registraParaInutilizar - numero sem documento registrado para inutilizacao: %s",
                nome);
    return true;
}

// Numbers handed out that never reached a built document's record: those
// of processes that are gone, or lost in a failed build, are written to the
// error folder (so the error report carries them, to be voided) and their
// rows dropped. A number the dead process's records hold is theirs to
// settle. Returns the numbers written.
int resolveReservas(const std::string& raiz) {
    ControleSequencialDB banco;
    std::vector<ReservaNumero> reservas;
    if (!banco.ListaReservasNumero(&reservas)) return 0;
    int perdidos = 0;
    for (const ReservaNumero& r : reservas) {
        if (!r.dono.empty() && !identidadeAusente(r.dono)) continue;
        if (r.cnpj.size() != 14 || r.cnpj.find_first_not_of("0123456789") != std::string::npos || r.numero <= 0) {
            Logger.loga(Log::APP, Log::ERRO, 0, "resolveReservas - reserva fora do formato ignorada");
            continue;
        }
        if (!r.dono.empty() && temRegistroDoNumero(raiz + "/" + PASTA_EM_ENVIO + "/" + r.dono, r)) {
            banco.ApagaReservaNumero(r.modelo, r.cnpj.c_str(), r.ambiente, r.serie, r.numero);
            continue;
        }
        if (!registraParaInutilizar(raiz, r.modelo, r.cnpj, r.ambiente, r.serie, r.numero)) continue;
        banco.ApagaReservaNumero(r.modelo, r.cnpj.c_str(), r.ambiente, r.serie, r.numero);
        perdidos++;
    }
    return perdidos;
}

}  // namespace

int resolveRegistrosEnvio(GerenteDocumentos& destino, const char* pasta) {
    std::string raiz = expandePendentes(pasta);
    std::string emEnvio = raiz + "/" + PASTA_EM_ENVIO;
    int resolvidos = 0;
    // Before the records: a number is matched against its owner's records.
    if (!raiz.empty()) resolveReservas(raiz);
    for (const std::string& dono : entradas(emEnvio)) {
        std::string d = emEnvio + "/" + dono;
        struct stat st;
        if (lstat(d.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !identidadeAusente(dono)) continue;
        bool completo = true;
        for (const std::string& nome : entradas(d)) {
            if (nome == PASTA_TRABALHO_PENDENTES) continue;
            std::string arquivo = d + "/" + nome;
            char* conteudo = leArquivoRegular(arquivo, nullptr);
            char* texto = nullptr;
            char* parametros = nullptr;
            if (conteudo) separaDocumentoPendente(conteudo, &texto, &parametros);
            std::string origem = origemDoRegistro(conteudo);
            free(conteudo);
            if (!origem.empty()) {
                // The stored input this document was numbered from goes
                // first: the record now stands for the sale.
                destino.gruposRaiz().buscaDocumentos();
                destino.gruposRaiz().removeDocumento(&origem[0]);
            }
            std::unique_ptr<DocumentoGeral> doc;
            if (texto) {
                DocumentoGenerico fabrica;
                doc.reset(fabrica.novoDocumento(texto));
            }
            free(texto);
            free(parametros);
            std::string chave = chaveConsultavel(doc.get());
            const bool desistido = abandonado(nome);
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
            if (desistido && s.resultado != SituacaoChave::CONHECIDA) {
                // Substituted or discarded: never sent again. Never received,
                // its number is voided; any other answer leaves it for the
                // next query.
                if (s.resultado == SituacaoChave::INDEFINIDA || chave.empty()) {
                    completo = false;
                    continue;
                }
                NumeroDaChave n(chave);
                if (!registraParaInutilizar(raiz, n.modelo, n.cnpj, doc->ambiente(), n.serie, (long long)n.numero)) {
                    completo = false;
                    continue;
                }
                Logger.loga(Log::APP, Log::INFO, 2, "resolveRegistrosEnvio - %s abandonado e nao recebido: inutilizar",
                            chave.c_str());
                unlink(arquivo.c_str());
            } else if (s.resultado == SituacaoChave::CONHECIDA) {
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
                // Never received (217): the resend sends it. Any other answer
                // says nothing: it waits in the pending folder, marked as
                // sent, for the next query.
                const bool indefinida = s.resultado == SituacaoChave::INDEFINIDA;
                Logger.loga(Log::APP, Log::INFO, 2, "resolveRegistrosEnvio - %s %s", nome.c_str(),
                            indefinida ? "com situacao indefinida, para nova consulta" : "para reenvio");
                if (!passaParaPendentes(raiz, arquivo, indefinida)) {
                    completo = false;
                    continue;
                }
            }
            resolvidos++;
        }
        if (!completo) break;
        removePasta(d);
        esqueceIdentidade(dono);
    }
    return resolvidos;
}

bool inutilizaRegistroEnvio(const char* pasta, DocumentoGeral* documento, const std::string& registro) {
    std::string chave = chaveConsultavel(documento);
    std::string abandonado;
    if (chave.empty() || !abandonaRegistroEnvio(registro, &abandonado)) return false;
    NumeroDaChave n(chave);
    if (!registraParaInutilizar(expandePendentes(pasta), n.modelo, n.cnpj, documento->ambiente(), n.serie,
                                (long long)n.numero))
        return false;
    unlink(abandonado.c_str());
    return true;
}
