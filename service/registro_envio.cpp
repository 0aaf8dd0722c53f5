#include "service/registro_envio.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "documents/documento_geral.h"
#include "documents/leitura_resposta.h"
#include "foundation/ambiente.h"
#include "foundation/apos_fork.h"
#include "foundation/arquivos.h"
#include "foundation/log.h"
#include "foundation/texto.h"
#include "foundation/texto_reutilizado.h"
#include "ledger/caixa_saida.h"
#include "ledger/controle_sequencial.h"
#include "ledger/doc_pendentes_erro.h"
#include "ledger/gravacao_pendente.h"
#include "ledger/liquidacao.h"
#include "ledger/livro_numeros.h"
#include "ledger/marca_envio.h"
#include "ledger/processo.h"
#include "service/documento_generico.h"
#include "service/envio_marcado.h"
#include "service/consulta_cdc.h"
#include "service/gerente_documentos.h"

namespace {

// Records of an older release: files under the pending folder's "EmEnvio",
// one folder per process; an abandoned one ends so.
const char* const PASTA_EM_ENVIO = "EmEnvio";
const char* const SUFIXO_ABANDONADO = ".abandonado.xml";

bool abandonado(const std::string& nome) {
    const size_t n = strlen(SUFIXO_ABANDONADO);
    return nome.size() > n && nome.compare(nome.size() - n, n, SUFIXO_ABANDONADO) == 0;
}

long long idDoRegistro(const std::string& registro) {
    if (registro.empty() || registro.find_first_not_of("0123456789") != std::string::npos) return 0;
    return atoll(registro.c_str());
}

}  // namespace

namespace {

// The document cannot leave without its record: its number is lost, and
// its error names why.
bool falhaRegistro(DocumentoGeral* documento, const LinhaLivro& linha, const std::string& pasta, int erro) {
    livroPerde(linha.chaveSerie, linha.numero, linha.dono);
    const bool espanhol = tipoParaguaio(documento->tipo());
    std::string m = textoFalhaPendente(documento->tipo());
    if (erro == ENOSPC || erro == EDQUOT || erro == EFBIG) {
        m += espanhol ? ": disco lleno (libere espacio en la carpeta de pendientes y emita de nuevo)"
                      : ": disco cheio (libere espaco na pasta de pendentes e emita de novo)";
    } else if (erro != 0) {
        // Where and why: a bare "no such file" names neither the folder nor
        // what to fix.
        char* motivo = motivo_pasta_indisponivel(pasta.c_str(), erro, espanhol);
        if (motivo) m += std::string(": ") + motivo;
        free(motivo);
    }
    documento->configuraErro(999, m.c_str());
    return false;
}

// The pending folder can take the document should it have to be kept there
// (local contingency, an unknown outcome): else it does not leave. errno
// tells why when false.
bool cabeNosPendentes(const std::string& raiz, size_t tamanho) {
    const size_t MARGEM = 64 * 1024;
    struct statvfs v;
    errno = 0;
    if (raiz.empty() || access(raiz.c_str(), W_OK | X_OK) != 0 || statvfs(raiz.c_str(), &v) != 0) return false;
    if ((unsigned long long)v.f_bavail * v.f_frsize < (unsigned long long)tamanho + MARGEM) {
        errno = ENOSPC;
        return false;
    }
    return true;
}

// A stored document given in the service's input layout (Envio): converted
// and numbered at each send.
bool entradaSemNumero(DocumentoGeral* documento) {
    const char* entrada = documento->dadosXMLEntrada();
    const char* envio = entrada ? strstr(entrada, "<Envio") : nullptr;
    return envio && envio - entrada < 128;
}

// The treatment of NF-e and NFC-e rows: the query by access key, and the
// voiding entry of the error folder.
SituacaoChave consultaBR(void* contexto, const LinhaLivro& l) {
    return consultaChave(*static_cast<GerenteDocumentos*>(contexto), l.chaveConsulta, l.ambiente, l.emissor.c_str());
}

bool inutilizaBR(void*, const std::string& raiz, const LinhaLivro& l) {
    if (l.emissor.size() != 14 || l.emissor.find_first_not_of("0123456789") != std::string::npos || l.numero <= 0) {
        Logger.loga(Log::APP, Log::ERRO, 0, "inutilizaBR - linha %lld fora do formato", l.id);
        return false;
    }
    return registraParaInutilizar(raiz, l.tipo, l.emissor, l.ambiente, atoi(l.serie.c_str()), l.numero);
}

void defineTratamentosBR() {
    static std::once_flag feito;
    std::call_once(feito, [] {
        TratamentoLivro t;
        t.consulta = consultaBR;
        t.inutiliza = inutilizaBR;
        defineTratamentoLivro(LIVRO_NFE, t);
        defineTratamentoLivro(LIVRO_NFCE, t);
    });
}

}  // namespace

bool numeradoNoEnvio(DocumentoGeral* documento) {
    // An RPS comes numbered by its host and no row stands for a stored one:
    // only its outbox copy keeps the NFS-e once its file goes.
    return documento && documento->estaPendente() && documento->tipo() != DOC_NFSE &&
           documento->tipo() != DOC_NFSE_CONTINGENCIA && entradaSemNumero(documento);
}

namespace {

// Writes l (its fields read from the document) as the record of dados, the
// text that leaves, durably. A number this library handed out is lost when
// that fails (perde); one the host numbered is not the library's to void.
bool gravaLinha(const char* pasta, DocumentoGeral* documento, LinhaLivro& l, const char* dados,
                const char* parametros, const std::string& origem, bool perde, std::string* registro) {
    std::string raiz = expandePendentes(pasta);
    l.estado = LIVRO_GRAVADO;
    l.dono = identidadeProcesso();
    l.documento = dados;
    if (parametros) l.parametros = parametros;
    l.pasta = raiz;
    l.origem = origem;
    auto falha = [&](const std::string& onde, int erro) {
        if (perde) return falhaRegistro(documento, l, onde, erro);
        documento->configuraErro(999, textoFalhaPendente(documento->tipo()));
        return false;
    };
    if (!cabeNosPendentes(raiz, 2 * (l.documento.size() + l.parametros.size()))) {
        int erro = errno;
        Logger.loga(Log::APP, Log::ERRO, 0, "gravaRegistroEnvio - pasta de pendentes %s indisponivel (errno=%d)",
                    raiz.c_str(), erro);
        return falha(raiz.empty() ? std::string(pasta ? pasta : "") : raiz, erro);
    }
    int codigo = 0;
    if (!livroGrava(l, &codigo)) {
        Logger.loga(Log::APP, Log::ERRO, 0, "gravaRegistroEnvio - falha ao registrar %s no livro de numeros",
                    l.chaveConsulta.c_str());
        return falha(raiz, codigo == SQLITE_FULL ? ENOSPC : 0);
    }
    *registro = std::to_string(l.id);
    return true;
}

}  // namespace

bool gravaRegistroEnvio(const char* pasta, DocumentoGeral* documento, std::string* registro) {
    registro->clear();
    if (!documento) return true;
    LinhaLivro l;
    if (!linhaDoDocumento(documento, &l)) return true;
    const bool numerado = numeradoNoEnvio(documento);
    if (documento->estaPendente() && !numerado) {
        // Its stored file and its send mark stand for it; a number it took
        // for this send leaves no reservation behind.
        livroLibera(l.chaveSerie, l.numero, identidadeProcesso());
        return true;
    }
    char* dados = documento->dados();
    if (!dados) return true;
    // A stored input numbered by this send (a sale dropped into an emission
    // folder): the row names it, so whoever settles the row takes it out of
    // the store first and it is never numbered again.
    return gravaLinha(pasta, documento, l, dados, documento->parametrosUsuario(),
                      numerado && documento->nome() ? documento->nome() : "", true, registro);
}

bool gravaRegistroEnvioDoLote(const char* pasta, DocumentoGeral* de, const std::string& texto,
                              const char* parametros, const char* origem, std::string* registro) {
    registro->clear();
    LinhaLivro l;
    if (!de || texto.empty() || !linhaDoDocumento(de, &l)) return false;
    return gravaLinha(pasta, de, l, texto.c_str(), parametros, origem ? origem : "", false, registro);
}

bool pendenteIncerto(const char* pasta, const std::string& registro) {
    LinhaLivro l;
    bool achou = false;
    const long long id = idDoRegistro(registro);
    bool ok = id > 0 && livroBusca(id, &l, &achou) && achou &&
              passaParaPendentes(expandePendentes(pasta), l, true);
    if (ok) Logger.loga(Log::APP, Log::INFO, 2, "pendenteIncerto - situacao desconhecida, pendente para consulta: %s",
                        l.chaveConsulta.c_str());
    else Logger.loga(Log::APP, Log::ERRO, 0, "pendenteIncerto - registro %s mantido para consulta", registro.c_str());
    return ok;
}

bool abandonaRegistroEnvio(const std::string& registro, std::string* novo) {
    *novo = registro;
    if (!abandonaRegistro(idDoRegistro(registro))) {
        Logger.loga(Log::APP, Log::ERRO, 0, "abandonaRegistroEnvio - falha ao marcar %s", registro.c_str());
        return false;
    }
    Logger.loga(Log::APP, Log::INFO, 2, "abandonaRegistroEnvio - %s", registro.c_str());
    return true;
}

bool apagaRegistroEnvio(const std::string& registro, bool duravel) {
    const long long id = idDoRegistro(registro);
    return id > 0 && livroApagaProprio(id, identidadeProcesso(), duravel);
}

namespace {
// Rows whose reply went to a caller, by the caller's thread, each with the
// application folder whose ledger holds it: a row id means nothing in
// another folder's ledger. Never destroyed: an export may still run while
// static destructors do.
typedef std::vector<std::pair<std::string, std::string>> Entregas;
std::mutex& mutexEntregas() {
    static std::mutex* m = new std::mutex;
    static const bool refeitaNoFilho = recriaSempreNoFilho(*m);
    (void)refeitaNoFilho;
    return *m;
}
std::map<std::thread::id, Entregas>& entregas() {
    static auto* e = new std::map<std::thread::id, Entregas>;
    return *e;
}
std::string pastaDoLivro() {
    const char* a = diretorios().aplicacao();
    return a ? a : "";
}
// What a delivery names that is an outbox file set aside, not a row.
const char* const ENTREGA_ARQUIVO = "arquivo:";

// Drops the rows of the ledger in force; another folder's rows stay, to be
// settled by a query as any row of a gone owner. Outbox files set aside go.
void apagaEntregues(const Entregas& v) {
    const std::string pasta = pastaDoLivro();
    const size_t prefixo = strlen(ENTREGA_ARQUIVO);
    for (const auto& e : v) {
        if (e.second.compare(0, prefixo, ENTREGA_ARQUIVO) == 0) {
            apagaRelatoSeparado(e.second.substr(prefixo));
        } else if (e.first == pasta) {
            apagaRegistroEnvio(e.second);
        } else {
            Logger.loga(Log::APP, Log::INFO, 2, "entregaRegistrosEnvio - registro %s de %s mantido", e.second.c_str(),
                        e.first.c_str());
        }
    }
}
}  // namespace

void entregaAposRetorno(const std::vector<std::string>& registros) {
    if (registros.empty()) return;
    const std::string pasta = pastaDoLivro();
    std::lock_guard<std::mutex> t(mutexEntregas());
    Entregas& v = entregas()[std::this_thread::get_id()];
    for (const std::string& r : registros) v.emplace_back(pasta, r);
}

void entregaRelatosAposRetorno(const std::string& raiz, const std::vector<std::string>& arquivos) {
    const std::vector<std::string> postos = separaRelatos(raiz, arquivos);
    if (postos.empty()) return;
    std::lock_guard<std::mutex> t(mutexEntregas());
    Entregas& v = entregas()[std::this_thread::get_id()];
    for (const std::string& p : postos) v.emplace_back(std::string(), ENTREGA_ARQUIVO + p);
}

void entregaRegistrosEnvio() noexcept {
    try {
        Entregas v;
        {
            std::lock_guard<std::mutex> t(mutexEntregas());
            auto it = entregas().find(std::this_thread::get_id());
            if (it == entregas().end()) return;
            v.swap(it->second);
            entregas().erase(it);
        }
        apagaEntregues(v);
    } catch (...) {
        // Rows kept only cost a query once this process is gone.
    }
}

RegistrosRetidos retemRegistrosEnvio() noexcept {
    RegistrosRetidos v;
    try {
        std::lock_guard<std::mutex> t(mutexEntregas());
        auto it = entregas().find(std::this_thread::get_id());
        if (it != entregas().end()) {
            v.swap(it->second);
            entregas().erase(it);
        }
    } catch (...) {
    }
    return v;
}

void entregaRegistrosRetidos(const RegistrosRetidos& retidos) noexcept {
    try {
        apagaEntregues(retidos);
    } catch (...) {
    }
}

void entregaTodosRegistrosEnvio() noexcept {
    try {
        std::map<std::thread::id, Entregas> todas;
        {
            std::lock_guard<std::mutex> t(mutexEntregas());
            todas.swap(entregas());
        }
        for (const auto& e : todas) apagaEntregues(e.second);
    } catch (...) {
    }
}

namespace {

// Record files an older release left (pending folder's "EmEnvio"), of
// processes that are gone: each becomes a ledger row of the same owner, to
// be settled as any other, and the file goes.
void converteRegistrosAntigos(const std::string& raiz) {
    const std::string emEnvio = raiz + "/" + PASTA_EM_ENVIO;
    for (const std::string& dono : entradasDaPasta(emEnvio)) {
        std::string d = emEnvio + "/" + dono;
        struct stat st;
        if (lstat(d.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !identidadeAusente(dono)) continue;
        bool completo = true;
        for (const std::string& nome : entradasDaPasta(d)) {
            if (nome == PASTA_TRABALHO_PENDENTES) continue;
            std::string arquivo = d + "/" + nome;
            char* conteudo = leArquivoRegular(arquivo, nullptr);
            char* texto = nullptr;
            char* parametros = nullptr;
            if (conteudo) separaDocumentoPendente(conteudo, &texto, &parametros);
            // The stored input the record was numbered from, when it names one.
            std::string origem;
            if (const char* f = conteudo ? strstr(conteudo, "</Parametros>") : nullptr) {
                const char* p = strstr(f, "<OrigemPendente>");
                const char* e = p ? strstr(p, "</OrigemPendente>") : nullptr;
                if (e) origem.assign(p + 16, (size_t)(e - p - 16));
            }
            free(conteudo);
            std::unique_ptr<DocumentoGeral> doc;
            if (texto) {
                DocumentoGenerico fabrica;
                doc.reset(fabrica.novoDocumento(texto));
            }
            LinhaLivro l;
            if (doc && linhaDoDocumento(doc.get(), &l)) {
                l.estado = abandonado(nome) ? LIVRO_ABANDONADO : LIVRO_GRAVADO;
                l.dono = dono;
                l.documento = texto;
                l.parametros = parametros ? parametros : "";
                l.pasta = raiz;
                l.origem = origem;
                if (!livroGrava(l)) completo = false;
                else apagaArquivoPendente(d, nome);
            } else {
                Logger.loga(Log::APP, Log::ERRO, 0, "converteRegistrosAntigos - registro ilegivel mantido: %s",
                            arquivo.c_str());
                completo = false;
            }
            free(texto);
            free(parametros);
        }
        if (completo) removePastaVazia(d);
    }
}

}  // namespace

int resolveRegistrosEnvio(GerenteDocumentos& destino, const char* pasta, RegistrosEmVoo* emVoo) {
    defineTratamentosBR();
    std::string raiz = expandePendentes(pasta);
    if (!raiz.empty()) converteRegistrosAntigos(raiz);
    DestinoLiquidacao d;
    d.contexto = &destino;
    d.tiraOrigem = [&destino](const std::string& origem) {
        std::string nome = origem;
        destino.gruposRaiz().buscaDocumentos();
        destino.gruposRaiz().removeDocumento(&nome[0]);
    };
    d.anexaResultado = [&destino](int status, const std::string& recibo, const std::string& raizLinha,
                                  const std::string& guardado) {
        destino.anexaResultado(status, duplica(recibo.c_str()), raizLinha, guardado);
    };
    d.emProcessamento = emProcessamento;
    return liquidaOrfaos(raiz, d, emVoo);
}

bool inutilizaRegistroEnvio(const char* pasta, DocumentoGeral* documento, const std::string& registro,
                            LinhaLivro* inutilizada) {
    LinhaLivro l;
    std::string abandonadoId;
    const long long id = idDoRegistro(registro);
    if (id <= 0 || !linhaDoDocumento(documento, &l) || !abandonaRegistroEnvio(registro, &abandonadoId)) return false;
    defineTratamentosBR();
    defineTratamentosDE();
    if (!inutilizaRegistro(id, expandePendentes(pasta), &l)) return false;
    if (inutilizada) *inutilizada = l;
    return true;
}

bool guardaRetornoEntregue(const std::string& raiz, const std::string& nome, const std::string& hash, int status,
                           const std::string& recibo, std::string* registro) {
    registro->clear();
    long long id = 0;
    if (!guardaRetorno(raiz, nome, hash, status, recibo, &id)) return false;
    *registro = std::to_string(id);
    etapaPendentes("retorno_no_livro");
    return true;
}

bool hashesEntregues(std::set<std::string>* hashes) {
    return hashesDosRetornos(hashes);
}

bool retornoDesteProcesso(const std::string& registro) {
    LinhaLivro l;
    bool achou = false;
    const long long id = idDoRegistro(registro);
    if (id <= 0 || !livroBusca(id, &l, &achou)) return true;
    return achou && l.dono == identidadeProcesso();
}

int levaRetornosParaCaixa(const std::string& raiz, const std::set<std::string>& naLoja) {
    return liquidaRetornos(raiz, naLoja);
}
