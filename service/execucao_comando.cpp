#include "service/execucao_comando.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <libxml/tree.h>
#include <nlohmann/json.hpp>

#include "config/estado.h"
#include "documents/documento_geral.h"
#include "documents/item_retorno.h"
#include "foundation/apos_fork.h"
#include "foundation/arquivos.h"
#include "foundation/escape_texto.h"
#include "foundation/createxml.h"
#include "foundation/digitos.h"
#include "foundation/documento_xml.h"
#include "foundation/fila.h"
#include "foundation/json_xml.h"
#include "foundation/log.h"
#include "foundation/resposta_sem_segredos.h"
#include "foundation/texto.h"
#include "foundation/xml.h"
#include "service/documento_de.h"
#include "service/documento_generico.h"
#include "service/documento_nfce.h"
#include "service/envio_documentos.h"
#include "service/pacote_documento_envio.h"
#include "transmission/comunica_sat.h"
#include "transmission/gerente_comunica.h"

// ---------------------------------------------------------------- Parametro

Parametro::Parametro() : dado(nullptr), codigo(1), documento(nullptr), analise(nullptr), resumo(nullptr) {
    tipo[0] = 0;
}

Parametro::~Parametro() {
    free(dado);
    free(documento);
    delete analise;
    free(resumo);
}

void Parametro::insereDado(const char* texto, size_t tamanho) {
    if (!texto) texto = "";
    if (tamanho == 0) tamanho = strlen(texto);
    char* novo = (char*)malloc(tamanho + 1);
    if (!novo) return;
    memcpy(novo, texto, tamanho);
    novo[tamanho] = 0;
    free(dado);
    dado = novo;
}

void Parametro::tomaDado(char* texto) {
    free(dado);
    dado = texto;
}

// ---------------------------------------------------------------- table

const Comando listaComandos[7] = {
    {"ping", ping_processa, ping_identifica},
    {"enviar_sat", enviar_sat_processa, enviar_sat_identifica},
    {"configura", configura_processa, configura_identifica},
    {"log", log_processa, log_identifica},
    {"uf", uf_processa, uf_identifica},
    {"documento", documento_processa, documento_identifica},
    {"erro", nullptr, nullptr},
};

const Comando* busca_comando_nome(const char* nome) {
    if (!nome) return nullptr;
    for (const Comando& c : listaComandos)
        if (strcmp(c.nome, nome) == 0) return &c;
    return nullptr;
}

const char* texto_codigo_resultado(int codigo) {
    switch (codigo) {
    case 0: return "sucesso";
    case 1: return "comando invalido";
    case 2: return "parametro invalido";
    case 3: return "erro em parametro";
    default: return nullptr;
    }
}

// ---------------------------------------------------------------- execution

ExecucaoComando::ExecucaoComando()
    : documentoXML(nullptr), registroDoPedido(nullptr), validado(false), comando(nullptr), parametros(new Fila()),
      resultados(new Fila()), codigo(0), textoRetorno(nullptr), descricao(nullptr), pais(-1), respostaInterna(false),
      paisPadrao(0) {}

ExecucaoComando::~ExecucaoComando() {
    liberaPathContext(documentoXML);
    free(textoRetorno);
    free(descricao);
    while (Parametro* p = (Parametro*)parametros->get()) delete p;
    while (Parametro* p = (Parametro*)resultados->get()) delete p;
    delete parametros;
    delete resultados;
}

void ExecucaoComando::insere_descricao(const char* texto) {
    char* novo = texto ? duplica(texto) : nullptr;
    free(descricao);
    descricao = novo;
}

int ExecucaoComando::processa_comando() {
    // Nothing to run is an invalid command, not a success.
    if (!comando || !comando->processa) {
        codigo = 1;
        return comando ? 0 : 1;
    }
    Logger.loga(Log::GER, Log::INFO, 2, ">> ExecucaoComando::processa_comando - %s", comando->nome);
    codigo = comando->processa(this);
    Logger.loga(Log::GER, Log::INFO, 2, "<< ExecucaoComando::processa_comando");
    return 0;
}

const char* ExecucaoComando::mensagem_resultado() {
    return descricao ? descricao : texto_codigo_resultado(codigo);
}

namespace {

bool temDocumento(const Parametro* p) {
    return p && p->documento && *p->documento;
}

std::vector<Parametro*> registrosDe(Fila* f) {
    std::vector<Parametro*> r;
    for (int i = 0; i < f->length(); i++) r.push_back((Parametro*)f->peek(i));
    return r;
}

}  // namespace

namespace {

// The standard texts of the result codes, for a Paraguayan reply.
const char* textoCodigoResultadoPY(int codigo) {
    switch (codigo) {
    case 0: return "éxito";
    case 1: return "comando no válido";
    case 2: return "parámetro no válido";
    case 3: return "error en un parámetro";
    default: return nullptr;
    }
}

}  // namespace

char* ExecucaoComando::retornoParaguai(int c) {
    return retornoMensagemPY(c, descricao, resultados);
}

char* retornoMensagemPY(int c, const char* descricao, Fila* resultados) {
    const char* d = descricao ? descricao : textoCodigoResultadoPY(c);
    std::string r = "{\"Encabezado\": {\"CodMensaje\" : \"" + std::to_string(c) + "\", \"DescMensaje\" : " +
                    textoJSON(d) + "}";
    if (c != 0 && c != 999) {
        r += ",\"ListadoDocumentos\": [";
        bool primeiro = true;
        std::vector<Parametro*> R;
        if (resultados) R = registrosDe(resultados);
        for (Parametro* p : R) {
            if (!temDocumento(p)) continue;
            if (!primeiro) r += ", ";
            primeiro = false;
            // A text that is not one JSON value would break the list: it goes as a string.
            if (nlohmann::json::accept(p->documento)) r += p->documento;
            else r += textoJSON(p->documento);
        }
        r += "]";
    }
    r += "}";
    return duplica(r.c_str());
}

char* ExecucaoComando::retornoBrasil(int c) {
    long formato = geral.config.ParametroValorNum("RETORNO_FORMATO", 0);
    std::vector<Parametro*> R = registrosDe(resultados);

    if (!validado && formato == 2 && R.size() == 1 && c == 100 && temDocumento(R[0])) return duplica(R[0]->documento);
    return retornoMensagemItem(c, descricao, resultados, formato);
}

namespace {

// The canonical text of an element's text, as the XML builder writes it:
// a carriage return as "&#xD;".
const EscapeTexto escapeCanonico("&#xD;");

#if defined(__SSE2__)
// One bit for each of the sixteen bytes at p outside printable ASCII: the
// control characters and the bytes from 0x7F (signed, those from 0x80 are
// below 0x20).
inline unsigned foraDoAsciiDoBloco(const unsigned char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return (unsigned)_mm_movemask_epi8(
        _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F))));
}
#endif

bool asciiDireto(unsigned char c) {
    return (c >= 0x20 && c <= 0x7E) || c == '\t' || c == '\n' || c == '\r';
}

// Printable ASCII, tab and line ends only: the builder takes such a text as
// it stands; any other is read as UTF-8, or byte by byte as Latin-1.
bool soAsciiDireto(const unsigned char* p, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    for (; n - i >= 16; i += 16)
        for (unsigned m = foraDoAsciiDoBloco(p + i); m; m &= m - 1)
            if (!asciiDireto(p[i + __builtin_ctz(m)])) return false;
#endif
    for (; i < n; i++)
        if (!asciiDireto(p[i])) return false;
    return true;
}

// A text ready for the reply: as the builder would keep it, and the length
// of its escaped form.
struct TextoCanonico {
    const unsigned char* origem = nullptr;
    bool comConversao = false;
    size_t n = 0;
    size_t tamanhoEscapado = 0;
    std::string convertido;

    // false for a text XML cannot carry: the builder refuses the reply.
    bool prepara(const char* valor) {
        n = strlen(valor);
        if (n > INT_MAX) return false;
        origem = (const unsigned char*)valor;
        if (!soAsciiDireto(origem, n)) {
            if (!valorParaXML(valor, n, convertido)) return false;
            comConversao = true;
            n = convertido.size();
        }
        tamanhoEscapado = escapeCanonico.tamanho(texto(), n);
        return true;
    }

    // Written at o, which has sixteen bytes to spare past the escaped text;
    // the end of what it wrote.
    char* escreve(char* o) const { return escapeCanonico.escreve(o, texto(), n); }

private:
    const unsigned char* texto() const {
        return comConversao ? (const unsigned char*)convertido.data() : origem;
    }
};

// The reply's text, measured first (o NULL) and then written at o: its
// length. Each text may write sixteen bytes past its end, written over by
// what follows.
class EscritaResposta {
public:
    explicit EscritaResposta(char* o) : o(o) {}
    size_t n = 0;
    void poe(const char* s) {
        const size_t k = strlen(s);
        if (o) memcpy(o + n, s, k);
        n += k;
    }
    void poe(const TextoCanonico& t) {
        if (o) t.escreve(o + n);
        n += t.tamanhoEscapado;
    }
    // A code as "%02d" writes it.
    void codigo(int c) {
        char texto[16];
        snprintf(texto, sizeof(texto), "%02d", c);
        poe(texto);
    }

private:
    char* o;
};

}  // namespace

char* retornoMensagemItem(int c, const char* descricao, Fila* resultados, long formato) {
    std::vector<Parametro*> R;
    if (resultados) R = registrosDe(resultados);

    if (c == 0)
        for (Parametro* p : R)
            if (p && p->codigo != 0) c = 3;
    const char* texto = descricao ? descricao : texto_codigo_resultado(c);

    if (formato == 1) {
        std::string r;
        for (Parametro* p : R)
            if (temDocumento(p)) r += std::string(p->documento) + "\n";
        return duplica(r.c_str());
    }

    char codigoTexto[16];
    if (formato == 3) {
        // Documents go in as they are; the description is escaped.
        std::string r = "<MensagemItem>";
        snprintf(codigoTexto, sizeof(codigoTexto), "%02d", c);
        r += std::string("<Codigo>") + codigoTexto + "</Codigo><Descricao>";
        if (texto && *texto) {
            char* esc = EscapeXML(const_cast<char*>(texto));
            if (esc) r += esc;
            free(esc);
        }
        r += "</Descricao>";
        if (!R.empty()) {
            r += "<Documentos>";
            for (Parametro* p : R) {
                r += "<DocumentosItem>";
                if (temDocumento(p)) {
                    r += std::string("<Documento>") + p->documento + "</Documento>";
                } else {
                    snprintf(codigoTexto, sizeof(codigoTexto), "%02d", p ? p->codigo : 0);
                    r += std::string("<Codigo>") + codigoTexto + "</Codigo>";
                }
                r += "</DocumentosItem>";
            }
            r += "</Documentos>";
        }
        r += "</MensagemItem>";
        return duplica(r.c_str());
    }

    // Plain text elements: a returned XML shows escaped and comes back whole.
    // Written as the builder's canonical text of them: a whole returned
    // document is escaped once into the reply, not copied into a tree and
    // out again.
    std::vector<TextoCanonico> textos;
    textos.reserve(R.size() + 1);
    auto prepara = [&](const char* valor) {
        textos.emplace_back();
        return textos.back().prepara(valor);
    };
    if (texto && !prepara(texto)) return nullptr;
    for (Parametro* p : R)
        if (temDocumento(p) && !prepara(p->documento)) return nullptr;
    auto escreve = [&](EscritaResposta& r) {
        size_t proximo = 0;
        r.poe("<MensagemItem><Codigo>");
        r.codigo(c);
        r.poe("</Codigo>");
        if (texto) {
            r.poe("<Descricao>");
            r.poe(textos[proximo++]);
            r.poe("</Descricao>");
        }
        if (!R.empty()) {
            r.poe("<Documentos>");
            for (Parametro* p : R) {
                r.poe("<DocumentosItem>");
                if (temDocumento(p)) {
                    r.poe("<Documento>");
                    r.poe(textos[proximo++]);
                    r.poe("</Documento>");
                } else {
                    r.poe("<Codigo>");
                    r.codigo(p ? p->codigo : 0);
                    r.poe("</Codigo>");
                }
                r.poe("</DocumentosItem>");
            }
            r.poe("</Documentos>");
        }
        r.poe("</MensagemItem>");
    };
    EscritaResposta medida(nullptr);
    escreve(medida);
    char* saida = (char*)malloc(medida.n + 16 + 1);
    if (!saida) return nullptr;
    EscritaResposta escrita(saida);
    escreve(escrita);
    saida[escrita.n] = 0;
    return saida;
}

void ExecucaoComando::prepara_retorno() {
    free(textoRetorno);
    textoRetorno = nullptr;
    // Before any form wraps them (escaped, written out, bare, JSON), and
    // before a failed run hands them over one by one.
    if (!respostaInterna)
        for (Parametro* r : registrosDe(resultados))
            if (r) removeSegredosDaResposta(&r->documento);
    int p = pais >= 0 ? pais : envioDocumentos()->paisAtual();
    // No company to say the country (none configured for the document):
    // returned documents in JSON are Paraguayan, and so is the reply;
    // otherwise the configured company's country answers.
    if (p != 1 && p != 2) {
        std::vector<Parametro*> R = registrosDe(resultados);
        if (!R.empty() && temDocumento(R[0]) && (R[0]->documento[0] == '{' || R[0]->documento[0] == '[')) p = 2;
        else p = paisPadrao;
    }
    if (p == 2) textoRetorno = retornoParaguai(codigo);
    else if (p == 1) textoRetorno = retornoBrasil(codigo);
}

std::string resumoDocumento(DocumentoGeral* d) {
    if (!d) return std::string();
    const char* chave = nullptr;
    if (DocumentoNFCe* n = dynamic_cast<DocumentoNFCe*>(d)) chave = n->chave();
    else if (DocumentoDE* de = dynamic_cast<DocumentoDE*>(d)) chave = de->chave();
    // The key's digits (the "NFe" prefix aside); the number sits at a fixed
    // place in them: nNF of an NF-e/NFC-e, establishment, point and number
    // of a DE. A CF-e's key is the device's, in its answer.
    std::string digitos;
    for (const char* p = chave; p && *p; p++)
        if (*p >= '0' && *p <= '9') digitos += *p;
    std::string numero;
    if (digitos.size() == 44) {
        const std::string modelo = digitos.substr(20, 2);
        if (tipoParaguaio(d->tipo())) numero = digitos.substr(11, 3) + "-" + digitos.substr(14, 3) + "-" + digitos.substr(17, 7);
        else if (modelo == "55" || modelo == "65") numero = digitos.substr(25, 9);
        while (numero.size() > 1 && numero[0] == '0' && numero.find('-') == std::string::npos) numero.erase(0, 1);
    }
    std::string r = d->descricaoTipo() ? d->descricaoTipo() : "documento";
    r += " numero " + (numero.empty() ? std::string("desconhecido") : numero);
    r += " chave " + (chave && *chave ? std::string(chave) : std::string("desconhecida"));
    return r;
}

int paisEmpresaConfigurada() {
    auto configurado = [](const char* chave) {
        char* v = geral.config.ParametroValorStr(chave);
        bool r = v && *v;
        free(v);
        return r;
    };
    return !configurado("CNPJ") && configurado("RUC") ? 2 : 1;
}

// ---------------------------------------------------------------- recognisers

namespace {

// The root element each row's recogniser looks for (no namespace, as the
// path "/ping" selects it); NULL for "documento", which takes any text, and
// for "erro".
const char* const RAIZES_COMANDOS[7] = {"ping", "enviar_sat", "configura", "log", "configura_uf", nullptr, nullptr};

bool raizChamada(xmlDocPtr doc, const char* nome) {
    xmlNodePtr raiz = doc ? xmlDocGetRootElement(doc) : nullptr;
    return raiz && !raiz->ns && raiz->name && strcmp((const char*)raiz->name, nome) == 0;
}

bool raizE(const char* texto, size_t tamanho, const char* nome) {
    if (!texto) return false;
    std::string t(texto, tamanho ? tamanho : strlen(texto));
    xmlDocPtr doc = leDocumentoXml(t.c_str());
    bool achou = raizChamada(doc, nome);
    if (doc) xmlFreeDoc(doc);
    return achou;
}

}  // namespace

const Comando* reconheceComando(xmlDocPtr doc) {
    for (size_t i = 0; i < sizeof listaComandos / sizeof listaComandos[0]; i++) {
        const Comando& c = listaComandos[i];
        if (!c.identifica) continue;
        if (c.identifica == documento_identifica) return &c;
        if (RAIZES_COMANDOS[i] && raizChamada(doc, RAIZES_COMANDOS[i])) return &c;
    }
    return nullptr;
}

int ping_identifica(char* texto, size_t tamanho) {
    return raizE(texto, tamanho, "ping");
}
int enviar_sat_identifica(char* texto, size_t tamanho) {
    return raizE(texto, tamanho, "enviar_sat");
}
int configura_identifica(char* texto, size_t tamanho) {
    return raizE(texto, tamanho, "configura");
}
int log_identifica(char* texto, size_t tamanho) {
    return raizE(texto, tamanho, "log");
}
int uf_identifica(char* texto, size_t tamanho) {
    return raizE(texto, tamanho, "configura_uf");
}
int documento_identifica(char*, size_t) {
    return 1;
}

// ---------------------------------------------------------------- handlers

namespace {

// A parsed request record; NULL when it does not parse. The record that is
// the whole request the port parsed is read from that parse.
struct Contexto {
    Contexto(ExecucaoComando* ex, Parametro* p)
        : ctx(p == ex->registroDoPedido && ex->documentoXML ? ex->documentoXML
                                                            : (p->dado ? criaPathContext(p->dado) : nullptr)),
          proprio(ctx != ex->documentoXML) {}
    ~Contexto() {
        if (proprio) liberaPathContext(ctx);
    }
    Contexto(const Contexto&) = delete;
    Contexto& operator=(const Contexto&) = delete;
    std::string valor(const char* caminho, bool* existe = nullptr) {
        char* v = ctx ? valorElemento(ctx, caminho) : nullptr;
        if (existe) *existe = v != nullptr;
        std::string r = v ? v : "";
        free(v);
        return r;
    }
    bool tem(const char* caminho) {
        bool e = false;
        valor(caminho, &e);
        return e;
    }
    xmlXPathContextPtr ctx;
    bool proprio;
};

Parametro* anexaResultado(ExecucaoComando* ex, int codigo, char* documento) {
    Parametro* r = new Parametro();
    r->codigo = codigo;
    r->documento = documento;
    ex->resultados->put(r);
    return r;
}

// The command's device calls through a communicator of its own; the answer
// belongs to the binding, so the command gets a copy.
class ChamadaSATDispositivo : public ChamadaSAT {
public:
    void setGeradorNumeroRandomico(int (*gerador)()) override { sat.setGeradorNumeroRandomico(gerador); }
    char* venda(const char* dados, const char* codAtivacao) override {
        return copia(sat.venda(dados, codAtivacao));
    }
    char* cancelamento(const char* chave, const char* dados, const char* codAtivacao) override {
        return copia(sat.cancelamento(chave, dados, codAtivacao));
    }
    char* consultarStatusOperacional(const char* codAtivacao) override {
        return copia(sat.consultarStatusOperacional(codAtivacao));
    }
    const char* motivoSemResposta() const override { return sat.motivoSemResposta(); }

private:
    static char* copia(const char* t) { return t ? strdup(t) : nullptr; }
    ComunicaSAT sat;
};

ChamadaSAT* criaChamadaSATPadrao() {
    return new ChamadaSATDispositivo();
}

std::atomic<FabricaChamadaSAT> fabricaSAT{criaChamadaSATPadrao};

// <bloco><retorno>resposta</retorno></bloco> in canonical form; NULL when
// there is no answer or it cannot be written.
char* respostaSAT(const char* bloco, const char* resposta) {
    if (!resposta) return nullptr;
    createxml x;
    if (x.Inicia() != 1 || x.AbreGrupo(bloco) != 1 || x.ElementoTexto("retorno", resposta) != 0) return nullptr;
    return x.Dados();
}

// The decoded dados of a block; false when absent or undecodable.
bool dadosSAT(Contexto& c, const std::string& caminho, std::string& dados) {
    bool existe = false;
    std::string b64 = c.valor(caminho.c_str(), &existe);
    if (!existe) return false;
    size_t n = 0;
    unsigned char* bytes = base64_decode(b64.c_str(), b64.size(), &n);
    if (!bytes) return false;
    dados.assign((const char*)bytes, n);
    free(bytes);
    return true;
}

std::mutex mutexConfiguraUF;
[[maybe_unused]] const bool mutexConfiguraUFRefeitoNoFilho = recriaSempreNoFilho(mutexConfiguraUF);

}  // namespace

FabricaChamadaSAT defineFabricaChamadaSAT(FabricaChamadaSAT fabrica) {
    return fabricaSAT.exchange(fabrica ? fabrica : criaChamadaSATPadrao);
}

int ping_processa(void* arg) {
    ExecucaoComando* ex = (ExecucaoComando*)arg;
    for (Parametro* p : registrosDe(ex->parametros)) {
        Contexto c(ex, p);
        bool existe = false;
        std::string texto = c.valor("/ping", &existe);
        if (!existe) continue;
        p->codigo = 0;
        createxml x;
        char* documento = nullptr;
        if (x.Inicia() == 1 && x.AbreGrupo("codigo") == 1) {
            std::string resposta = "PING! " + texto;
            // Plain text of the root element, escaped on output.
            xmlNodeAddContent(xmlDocGetRootElement(x.Documento()), (const xmlChar*)resposta.c_str());
            documento = x.Dados();
        }
        if (!documento) return 1;
        anexaResultado(ex, 0, documento);
    }
    return 0;
}

int enviar_sat_processa(void* arg) {
    ExecucaoComando* ex = (ExecucaoComando*)arg;
    for (Parametro* p : registrosDe(ex->parametros)) {
        Contexto c(ex, p);
        if (!c.tem("/enviar_sat")) continue;
        static const char* const blocos[] = {"venda", "cancelamento", "consultar_status_operacional"};
        for (const char* bloco : blocos) {
            std::string base = std::string("/enviar_sat/") + bloco;
            if (!c.tem(base.c_str())) continue;
            p->codigo = 0;
            std::string codAtivacao = c.valor((base + "/codAtivacao").c_str());
            char* resposta = nullptr;
            std::string motivo;
            std::string dados;
            bool comDados = strcmp(bloco, "consultar_status_operacional") == 0 || dadosSAT(c, base + "/dados", dados);
            if (comDados) {
                ChamadaSAT* sat = fabricaSAT.load()();
                sat->setGeradorNumeroRandomico(geraNumeroRandomico);
                if (strcmp(bloco, "venda") == 0) {
                    resposta = sat->venda(dados.c_str(), codAtivacao.c_str());
                } else if (strcmp(bloco, "cancelamento") == 0) {
                    std::string chave = c.valor((base + "/chaveDoc").c_str());
                    resposta = sat->cancelamento(chave.c_str(), dados.c_str(), codAtivacao.c_str());
                } else {
                    resposta = sat->consultarStatusOperacional(codAtivacao.c_str());
                }
                if (!resposta && sat->motivoSemResposta()) motivo = sat->motivoSemResposta();
                delete sat;
            }
            char* documento = respostaSAT(bloco, resposta);
            free(resposta);
            if (!documento) {
                // A sale the device may have issued must not read as a bad
                // request: the client would ring it again.
                if (!motivo.empty()) ex->insere_descricao(("enviar_sat: " + motivo).c_str());
                return 1;
            }
            anexaResultado(ex, 0, documento);
        }
    }
    return 0;
}

// The port changes no setting: the request is answered as one that did
// nothing, never as a success.
int configura_processa(void* arg) {
    ExecucaoComando* ex = (ExecucaoComando*)arg;
    ex->insere_descricao(
        "configura: nenhuma configuracao foi aplicada - a porta de comandos nao altera configuracoes; "
        "use KovrenaFramework_Configura");
    return 1;
}

int log_processa(void* arg) {
    ExecucaoComando* ex = (ExecucaoComando*)arg;
    Parametro* primeiro = (Parametro*)ex->parametros->peek(0);
    if (!primeiro) return 1;
    primeiro->codigo = 0;
    char* copia = Logger.copiaLog();
    // The log lives only in its daily files: the reply says so.
    if (!copia) ex->insere_descricao("sucesso - o log fica apenas nos arquivos diarios; nenhuma copia e devolvida");
    anexaResultado(ex, 0, copia);
    return 0;
}

int uf_processa(void* arg) {
    ExecucaoComando* ex = (ExecucaoComando*)arg;
    // Text a port client sent: kept owner-only in the base folder, never
    // through a link, never where the host happens to run.
    const char* base = diretorio_base_padrao();
    const std::string arquivo = base ? std::string(base) + "configura.xml" : std::string();
    // One request writes the file and reads it back before another may.
    std::lock_guard<std::mutex> trava(mutexConfiguraUF);
    for (Parametro* p : registrosDe(ex->parametros)) {
        Contexto c(ex, p);
        if (!arquivo.empty() && c.tem("/configura_uf") &&
            grava_dados_arquivo_privado(arquivo.c_str(), p->dado, (int)strlen(p->dado)) == 0)
            Logger.loga(Log::GER, Log::ERRO, 0, "uf_processa - falha ao gravar %s", arquivo.c_str());
        int tamanho = 0;
        anexaResultado(ex, 0, arquivo.empty() ? nullptr : pega_dados_arquivo_privado(arquivo.c_str(), &tamanho));
    }
    return 0;
}

int documento_processa(void* arg) {
    ExecucaoComando* ex = (ExecucaoComando*)arg;
    Logger.loga(Log::GER, Log::INFO, 2, "documento_processa - inicio");
    EnvioDocumentos* envio = envioDocumentos();
    DocumentoGenerico fabrica;
    fabrica.setControleContingencia(envio->controleContingencia());

    Fila lista;
    for (Parametro* p : registrosDe(ex->parametros)) {
        p->codigo = 0;
        DadosItem item;
        if (!leDadosItem(p->dado, item)) continue;
        DocumentoGeral* doc = nullptr;
        if (item.temDocumento) {
            doc = fabrica.novoDocumento(&item.documento[0], p->analise);
            p->analise = nullptr;
            doc->parametros().viaComando = 1;
            if (item.temParametros) doc->carregaParametrosUsuario(&item.parametros[0]);
            if (item.temParametros64) {
                unsigned char* decodificado = decode_base64(&item.parametros64[0], nullptr);
                if (decodificado) doc->carregaParametrosUsuario((char*)decodificado);
                free(decodificado);
            }
        } else {
            doc = fabrica.novoDocumento(p->dado);
        }
        lista.put(doc);
    }

    int codigo = 0;
    if (lista.length() == 0) {
        // Nothing to send: the manager is not called.
        codigo = 2;
    } else {
        int pais = 0;
        GerenteComunica* com = envio->enviaListaDocumentos(&lista, true, false, &pais);
        ex->pais = pais;
        // A Paraguayan batch is answered in Spanish, with or without a company.
        DocumentoGeral* primeiro = (DocumentoGeral*)lista.peek(0);
        const bool espanhol = pais == 2 || (pais != 1 && primeiro && tipoParaguaio(primeiro->tipo()));
        if (!com) {
            codigo = 999;
            ex->insere_descricao(espanhol ? "Documento no enviado: el gestor de documentos no procesó el envío"
                                          : "Documento nao enviado: o gerente de documentos nao processou o envio");
        } else {
            codigo = com->codigo();
            if (com->mensagem()) ex->insere_descricao(com->mensagem());
            if (codigo == 0) {
                codigo = 999;
                if (com->status() == GerenteComunica::STATUS_OFFLINE) {
                    // Where and why, when the service's address was tried.
                    const std::string& falha = com->falhaDoServico();
                    if (!falha.empty())
                        ex->insere_descricao(falha.c_str());
                    else
                        ex->insere_descricao(espanhol ? "Error de comunicación con el servicio Kovrena"
                                                      : "Erro de comunicação Kovrena");
                } else {
                    ex->insere_descricao(com->mensagem() ? com->mensagem()
                                         : espanhol     ? "Error desconocido"
                                                        : "Erro desconhecido");
                }
            }
            while (ItemRetorno* item = (ItemRetorno*)com->listaDocumentoRetorno()->get()) {
                Parametro* r = anexaResultado(ex, codigo, item->soltaDadosDocumento());
                DocumentoGeral* origem = item->getDocumentoOrigem() ? item->getDocumentoOrigem() : item->documento();
                if (origem) r->resumo = duplica(resumoDocumento(origem).c_str());
                delete item;
            }
            delete com;
        }
    }
    while (DocumentoGeral* d = (DocumentoGeral*)lista.get()) delete d;
    Logger.loga(Log::GER, Log::INFO, 2, "documento_processa - fim");
    return codigo;
}
