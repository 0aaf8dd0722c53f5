#include "documents/documento_recibo.h"

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/criptografia.h"
#include "foundation/documento_json.h"
#include "foundation/digitos.h"
#include "foundation/documento_xml.h"
#include "foundation/log.h"
#include "foundation/texto_reutilizado.h"
#include "foundation/xml.h"

namespace {
const char* const MOD_NFEPROC =
    "/*[local-name()='nfeProc']/*[local-name()='NFe']/*[local-name()='infNFe']/*[local-name()='ide']/*[local-name()='mod']";
const char* const CSTAT_NFEPROC =
    "/*[local-name()='nfeProc']/*[local-name()='protNFe']/*[local-name()='infProt']/*[local-name()='cStat']";
const char* const SIGNAC_CFE =
    "/*[local-name()='CFe']/*[local-name()='infCFe']/*[local-name()='ide']/*[local-name()='signAC']";
const char* const CUF_CFECANC =
    "/*[local-name()='CFeCanc']/*[local-name()='infCFe']/*[local-name()='ide']/*[local-name()='cUF']";
const char* const MOD_NFE = "/*[local-name()='NFe']/*[local-name()='infNFe']/*[local-name()='ide']/*[local-name()='mod']";
const char* const TPEMIS_NFE =
    "/*[local-name()='NFe']/*[local-name()='infNFe']/*[local-name()='ide']/*[local-name()='tpEmis']";
const char* const TIMBRADO_DE =
    "/*[local-name()='rDE']/*[local-name()='DE']/*[local-name()='gTimb']/*[local-name()='dNumTim']";

bool igual(const char* a, const char* b) {
    return a && strcmp(a, b) == 0;
}

// The first element "//DocXMLBase64" selects: no namespace, document order.
xmlNodePtr primeiroDocXMLBase64(xmlNodePtr n) {
    for (; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        if (!n->ns && n->name && strcmp((const char*)n->name, "DocXMLBase64") == 0) return n;
        if (xmlNodePtr r = primeiroDocXMLBase64(n->children)) return r;
    }
    return nullptr;
}

// That element's text read in the tree, without the query's copies, when it
// is a single text (the service's form); NULL otherwise (none, or one the
// query reads otherwise).
const char* textoDocXMLBase64(xmlDocPtr doc) {
    xmlNodePtr n = doc ? primeiroDocXMLBase64(doc->children) : nullptr;
    xmlNodePtr t = n ? n->children : nullptr;
    if (!t || t->next || (t->type != XML_TEXT_NODE && t->type != XML_CDATA_SECTION_NODE)) return nullptr;
    return (const char*)t->content;
}

// What the classification and the environment read of an authorised NF-e
// (nfeProc), found by one pass over its text instead of its tree: the first
// tpAmb in document order and the first of MOD_NFEPROC and CSTAT_NFEPROC.
// Each value is an element's text; one holding anything but text (where the
// queries give its markup or join its pieces differently) is left to the
// tree.
class LeituraNfeProc : public LeitorXml {
public:
    struct Valor {
        bool achado = false;
        std::string texto;
    };
    Valor tpAmb, mod, cStat;
    bool raizNfeProc = false;
    bool simples = true;

    void abre(const xmlChar* nome, int profundidade) override {
        if (aberto) simples = false;
        const char* n = (const char*)nome;
        if (profundidade == 0) raizNfeProc = strcmp(n, "nfeProc") == 0;
        // Depth by depth, whether the open elements still follow each path.
        if (profundidade < PROFUNDIDADES) {
            bool emMod = profundidade == 0 || caminhoMod[profundidade - 1];
            bool emCStat = profundidade == 0 || caminhoCStat[profundidade - 1];
            caminhoMod[profundidade] = emMod && profundidade < 5 && strcmp(n, MOD[profundidade]) == 0;
            caminhoCStat[profundidade] = emCStat && profundidade < 4 && strcmp(n, CSTAT[profundidade]) == 0;
        }
        if (!tpAmb.achado && strcmp(n, "tpAmb") == 0) comeca(tpAmb, profundidade);
        else if (!mod.achado && profundidade == 4 && caminhoMod[4]) comeca(mod, profundidade);
        else if (!cStat.achado && profundidade == 3 && caminhoCStat[3]) comeca(cStat, profundidade);
    }
    void fecha(int profundidade) override {
        if (aberto && profundidade == profundidadeAberto) aberto = nullptr;
    }
    void texto(const xmlChar* t, int n) override {
        if (aberto) aberto->texto.append((const char*)t, (size_t)n);
    }
    void marcacao() override {
        if (aberto) simples = false;
    }
    // With tpAmb and mod read, only a cStat on its path is left to find:
    // none is inside an element off that path, or deeper than it.
    bool dispensaInterior(int profundidade) const override {
        if (aberto || !tpAmb.achado || !mod.achado) return false;
        return cStat.achado || profundidade > 3 || (profundidade > 0 && !caminhoCStat[profundidade]);
    }

private:
    static const int PROFUNDIDADES = 5;
    static constexpr const char* MOD[5] = {"nfeProc", "NFe", "infNFe", "ide", "mod"};
    static constexpr const char* CSTAT[4] = {"nfeProc", "protNFe", "infProt", "cStat"};
    bool caminhoMod[PROFUNDIDADES] = {};
    bool caminhoCStat[PROFUNDIDADES] = {};
    Valor* aberto = nullptr;
    int profundidadeAberto = -1;

    void comeca(Valor& v, int profundidade) {
        v.achado = true;
        aberto = &v;
        profundidadeAberto = profundidade;
    }
};
// What the reply's first questions ask of its tree, found by one pass over
// its text: whether "//NFSe/NFSeCodVerificacao" selects anything, the text
// of the first element "//DocXMLBase64" selects (no namespace, document
// order) into base64, and the first of each situation field. A value is
// only taken from an element holding text alone (simples false otherwise).
class LeituraRecibo : public LeitorXml {
public:
    LeituraRecibo(std::string& base64, bool* achados, std::string* campos)
        : base64(base64), achados(achados), campos(campos) {}
    bool nfse = false;
    bool docXMLBase64 = false;
    bool simples = true;

    void abre(const xmlChar*, int) override {}
    void abreNoEspaco(const xmlChar* nome, const xmlChar* uri, int profundidade) override {
        const char* n = (const char*)nome;
        if (aberto) simples = false;
        if ((int)pais.size() > profundidade) pais.resize((size_t)profundidade);
        while ((int)pais.size() < profundidade) pais.push_back(OUTRO);
        char tipo = OUTRO;
        if (uri) tipo = COM_ESPACO;
        else if (strcmp(n, "NFSe") == 0) tipo = NFSE;
        else if (strcmp(n, "Situacao") == 0) tipo = SITUACAO;
        pais.push_back(tipo);
        if (uri || aberto) return;
        const char pai = profundidade > 0 ? pais[(size_t)profundidade - 1] : (char)COM_ESPACO;
        if (pai == NFSE && strcmp(n, "NFSeCodVerificacao") == 0) nfse = true;
        if (!docXMLBase64 && strcmp(n, "DocXMLBase64") == 0) {
            docXMLBase64 = true;
            comeca(&base64, profundidade);
        } else if (pai == SITUACAO && strcmp(n, "SitCodigo") == 0) {
            campo(DocumentoRecibo::SIT_CODIGO, profundidade);
        } else if (pai == SITUACAO && strcmp(n, "SitDescricao") == 0) {
            campo(DocumentoRecibo::SIT_DESCRICAO, profundidade);
        } else if (strcmp(n, "DocSitCodigo") == 0) {
            campo(DocumentoRecibo::DOC_SIT_CODIGO, profundidade);
        } else if (strcmp(n, "DocSitDescricao") == 0) {
            campo(DocumentoRecibo::DOC_SIT_DESCRICAO, profundidade);
        } else if (strcmp(n, "DocModelo") == 0) {
            campo(DocumentoRecibo::DOC_MODELO, profundidade);
        }
    }
    void fecha(int profundidade) override {
        if (aberto && profundidade == profundidadeAberto) {
            // An empty element's value is left to the tree.
            if (aberto->empty()) simples = false;
            aberto = nullptr;
        }
    }
    void texto(const xmlChar* t, int n) override {
        if (aberto) aberto->append((const char*)t, (size_t)n);
    }
    void marcacao() override {
        if (aberto) simples = false;
    }

private:
    enum : char { COM_ESPACO, NFSE, SITUACAO, OUTRO };
    std::string& base64;
    bool* achados;
    std::string* campos;
    std::vector<char> pais;   // what the open elements are, by depth
    std::string* aberto = nullptr;
    int profundidadeAberto = -1;

    void comeca(std::string* destino, int profundidade) {
        destino->clear();
        aberto = destino;
        profundidadeAberto = profundidade;
    }
    void campo(int c, int profundidade) {
        if (achados[c]) return;
        achados[c] = true;
        comeca(&campos[c], profundidade);
    }
};

// destino->carregaDocumentoBase64(base64, &leitura), the part of the
// decoded document that is the one sent (enviado, may be NULL) read from its
// tree (percorreXmlComArvore); the same load and the same findings.
template <class Leitura>
int carregaProcessado(DocumentoXML* destino, const char* base64, DocumentoXML* enviado, Leitura& leitura) {
    xmlDocPtr arvore = enviado ? enviado->arvoreLida() : nullptr;
    xmlNodePtr raiz = arvore ? xmlDocGetRootElement(arvore) : nullptr;
    const char* parte = raiz ? enviado->dados() : nullptr;
    if (!base64 || !parte) return destino->carregaDocumentoBase64(base64, &leitura);
    size_t tamanho = 0;
    char* texto = (char*)base64_decode(base64, strlen(base64), &tamanho);
    if (!texto) return 0;
    if (texto[0] != '<') return destino->tomaDocumento(texto, leitura);
    switch (percorreXmlComArvore(texto, parte, raiz, leitura)) {
    case 1: return destino->tomaDocumentoPercorrido(texto);
    case 0: return destino->tomaDocumento(texto);   // not well-formed: the tree's parse says so
    default:
        leitura = Leitura();
        return destino->tomaDocumento(texto, leitura);
    }
}

// Some character other than XML's white space.
bool temConteudo(const std::string& s) {
    return s.find_first_not_of(" \t\r\n") != std::string::npos;
}
}  // namespace

DocumentoRecibo::DocumentoRecibo() : tipoReciboDoc(RECIBO_INDEFINIDO), retornoXML(nullptr), retornoJSON(nullptr) {
    tipoDoc = DOC_RECIBO;
}

DocumentoRecibo::~DocumentoRecibo() {
    liberaRetorno();
}

void DocumentoRecibo::liberaRetorno() {
    delete retornoXML;
    delete retornoJSON;
    retornoXML = nullptr;
    retornoJSON = nullptr;
}

int DocumentoRecibo::classificaNfeProc(const char* mod, const char* cStat) {
    if (igual(mod, "65")) {
        int c = cStat ? atoi(cStat) : 0;
        return c == 100 ? RECIBO_NFCE : (c == 108 || c == 109) ? RECIBO_NFCE_CONTINGENCIA : RECIBO_INDEFINIDO;
    }
    return igual(mod, "55") ? RECIBO_NFE : RECIBO_INDEFINIDO;
}

int DocumentoRecibo::classificaXML() {
    if (char* mod = retornoXML->xpath("%s", MOD_NFEPROC))
        return classificaNfeProc(mod, igual(mod, "65") ? retornoXML->xpath("%s", CSTAT_NFEPROC) : nullptr);
    if (retornoXML->xpath("%s", SIGNAC_CFE)) return RECIBO_CFE;
    if (retornoXML->xpath("%s", CUF_CFECANC)) return RECIBO_CFE_CANCELAMENTO;
    if (retornoXML->xpath("//EnviarLoteRpsResposta/NumeroLote") || retornoXML->xpath("//NFSe/NFSeCodVerificacao"))
        return RECIBO_NFSE;
    if (igual(retornoXML->xpath("%s", MOD_NFE), "65") && igual(retornoXML->xpath("%s", TPEMIS_NFE), "9"))
        return RECIBO_NFCE_CONTINGENCIA;
    return RECIBO_INDEFINIDO;
}

int DocumentoRecibo::carregaDados(char* texto) {
    return carrega(texto, nullptr, nullptr);
}

int DocumentoRecibo::tomaDados(char* texto) {
    return carrega(texto, texto, nullptr);
}

int DocumentoRecibo::carregaDados(char* texto, DocumentoXML* enviado) {
    return carrega(texto, nullptr, enviado);
}

int DocumentoRecibo::tomaDados(char* texto, DocumentoXML* enviado) {
    return carrega(texto, texto, enviado);
}

int DocumentoRecibo::carrega(char* texto, char* proprio, DocumentoXML* enviado) {
    delete xml;
    delete json;
    xml = nullptr;
    json = nullptr;
    liberaRetorno();
    tipoDoc = DOC_RECIBO;
    tipoReciboDoc = RECIBO_INDEFINIDO;
    if (!texto) return 0;

    // proprio, once taken by xml, stays readable through texto while xml lives.
    std::unique_ptr<char, decltype(&free)> guarda(proprio, &free);
    // The reply is first read by one pass; its tree is parsed only when
    // that pass cannot answer (or something asks for it later).
    TextoReutilizado base64Lido;
    situacaoLidaDoc = false;
    for (int c = 0; c < CAMPOS_SITUACAO; c++) {
        campoAchado[c] = false;
        campoTexto[c].clear();
    }
    LeituraRecibo leitura(*base64Lido, campoAchado, campoTexto);
    bool lido = false;
    if (texto[0] == '<') {
        xml = new DocumentoXML();
        lido = (proprio ? xml->tomaDocumento(guarda.release(), leitura) : xml->carregaDocumento(texto, leitura)) == 2;
        situacaoLidaDoc = lido && leitura.simples;
    } else if (texto[0] == '{' || texto[0] == '[') {
        json = new DocumentoJSON();
        json->carregaDocumento(texto);
    }
    retornoXML = new DocumentoXML();
    retornoJSON = new DocumentoJSON();

    if (xml) {
        bool leAmbiente = true;
        bool classificado = false;
        // Usually a whole authorised NF-e: read in one pass, its tree parsed
        // only if something asks for it later (printing). true when that
        // pass classified it and read its environment.
        auto carregaNfeProc = [this, enviado](const char* base64) {
            LeituraNfeProc leitura;
            if (carregaProcessado(retornoXML, base64, enviado, leitura) != 2 || !leitura.raizNfeProc ||
                !leitura.mod.achado || !leitura.simples)
                return false;
            if (leitura.tpAmb.achado) ambienteDoc = atoi(leitura.tpAmb.texto.c_str());
            tipoReciboDoc = classificaNfeProc(leitura.mod.texto.c_str(),
                                              leitura.cStat.achado ? leitura.cStat.texto.c_str() : nullptr);
            return true;
        };
        if (lido && !leitura.nfse && leitura.docXMLBase64 && leitura.simples && temConteudo(*base64Lido)) {
            // The usual reply: an authorised NF-e in base64, found without a tree.
            classificado = carregaNfeProc(base64Lido->c_str());
            leAmbiente = !classificado;
        } else if (xml->xpath("//NFSe/NFSeCodVerificacao")) {
            if (char* completo = xml->xpath("//DocCompleto")) {
                std::string b64 = completo;
                retornoXML->carregaDocumentoBase64(b64.c_str());
            } else {
                leAmbiente = false;
            }
        } else if (const char* base64 = textoDocXMLBase64(xml->docXML())) {
            // The usual reply: an authorised NF-e in base64.
            classificado = carregaNfeProc(base64);
            leAmbiente = !classificado;
        } else {
            char* valor = xml->xpath("//DocXMLBase64");
            if (!valor) valor = xml->xpath("//DocXML");
            // The ring slots die with the next load: keep our own copy.
            std::string copia;
            bool achou = false;
            if (valor) {
                copia = valor;
                achou = true;
            } else {
                Logger.loga(Log::GER, Log::INFO, 2, "DocumentoRecibo::carregaDados - não achou DocXMLBase64 e DocXML - etapa1");
                if (char* documento = xml->xpath("//Documento")) {
                    std::string interno = documento;
                    retornoXML->carregaDocumento(interno.c_str());
                    char* v = retornoXML->xpath("//DocXMLBase64");
                    if (!v) v = retornoXML->xpath("//DocXML");
                    if (v) {
                        copia = v;
                        achou = true;
                    }
                }
            }
            if (achou) {
                classificado = carregaNfeProc(copia.c_str());
                leAmbiente = !classificado;
            } else {
                Logger.loga(Log::GER, Log::INFO, 2, "DocumentoRecibo::carregaDados - não achou DocXMLBase64 e DocXML - etapa2");
                retornoXML->carregaDocumento(texto);
            }
        }
        if (leAmbiente) {
            // "//*[local-name()='tpAmb']" by a walk: the returned document
            // is a whole NF-e, where the query tests every element.
            xmlDocPtr doc = retornoXML->docXML();
            char* amb = valorXmlDoNodo(doc ? xmlProcuraElementoRecursivo(doc->children, "tpAmb") : nullptr);
            if (amb) ambienteDoc = atoi(amb);
            free(amb);
        }
        if (!classificado) tipoReciboDoc = classificaXML();
    } else if (json) {
        if (char* b64 = json->jpath("/XMLBase64")) {
            std::string copia = b64;
            retornoXML->carregaDocumentoBase64(copia.c_str());
        }
        if (char* estado = json->jpath("/CodEstadoDocumento")) {
            int e = atoi(estado);
            if (e == 2 || e == 5) tipoReciboDoc = RECIBO_DE;
            else if (e == 99) tipoReciboDoc = RECIBO_DE_CONTINGENCIA;
        }
        if (tipoReciboDoc == RECIBO_INDEFINIDO && retornoXML->xpath("%s", TIMBRADO_DE)) {
            tipoReciboDoc = RECIBO_DE;
            retornoJSON->carregaDocumento(texto);
        }
    }

    if (tipoReciboDoc == RECIBO_INDEFINIDO) {
        Logger.loga(Log::GER, Log::INFO, 2, "DocumentoRecibo::carregaDados - ReciboIndefinido");
        liberaRetorno();
    }
    Logger.loga(Log::GER, Log::INFO, 2, "DocumentoRecibo::carregaDados - tipoRecibo = %d", tipoReciboDoc);
    return 0;
}

void DocumentoRecibo::completaDocumentoDE(DocumentoGeral* origem) {
    if (tipoReciboDoc != RECIBO_DE && tipoReciboDoc != RECIBO_DE_CONTINGENCIA) return;
    if (!retornoXML || !json || !origem || !origem->docJSON()) return;
    std::string cdcRecibo, cdcOrigem, base64;
    if (const char* c = json->jpath("/NumCDC")) cdcRecibo = c;
    DocumentoJSON* enviado = origem->docJSON();
    if (const char* c = enviado->jpath("/EnvioPY/IdDocumento/DescCDC")) cdcOrigem = c;
    const char* atual = retornoXML->dados();
    bool mudou = false;
    if (!atual || !*atual) {
        if (const char* b = enviado->jpath("/XMLBase64")) base64 = b;
        if (base64.empty() || (!cdcRecibo.empty() && cdcRecibo != cdcOrigem)) return;
        retornoXML->carregaDocumentoBase64(base64.c_str());
        mudou = true;
    }
    if (completaQRCodeDE(origem->enderecoQRCode(), cdcOrigem)) mudou = true;
    // The host's reply carries the copy that was printed, QR included: the
    // receipt can be printed again from it (after a jam, on another day).
    const char* impresso = retornoXML->dados();
    if (!mudou || !impresso || !*impresso) return;
    nlohmann::ordered_json r = nlohmann::ordered_json::parse(json->dados() ? json->dados() : "", nullptr, false);
    if (!r.is_object()) return;
    char* b64 = ::base64((const unsigned char*)impresso, (long)strlen(impresso));
    if (!b64) return;
    r["XMLBase64"] = b64;
    free(b64);
    const std::string novo = r.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    json->carregaDocumento(novo.c_str());
}

bool DocumentoRecibo::completaQRCodeDE(const char* endereco, const std::string& cdc) {
    if (!endereco || !*endereco || cdc.empty()) return false;
    xmlDocPtr doc = retornoXML->docXML();
    xmlNodePtr raiz = doc ? xmlDocGetRootElement(doc) : nullptr;
    xmlNodePtr rde = raiz ? xmlProcuraElementoRecursivo(raiz, "rDE") : nullptr;
    if (!rde) return false;
    // Only the QR of the DE it was made for.
    xmlNodePtr de = xmlProcuraElementoImediato(rde->children, "DE");
    xmlChar* id = de ? xmlGetNoNsProp(de, BAD_CAST "Id") : nullptr;
    bool mesmo = id && cdc == (const char*)id;
    xmlFree(id);
    if (!mesmo) return false;
    xmlNodePtr grupo = xmlProcuraElementoImediato(rde->children, "gCamFuFD");
    xmlNodePtr qr = grupo ? xmlProcuraElementoImediato(grupo->children, "dCarQR") : nullptr;
    if (qr) {
        // The service's copy carries its own: that one is printed.
        xmlChar* atual = xmlNodeGetContent(qr);
        bool tem = atual && temConteudo((const char*)atual);
        xmlFree(atual);
        if (tem) return false;
    }
    if (!grupo) grupo = xmlNewChild(rde, rde->ns, BAD_CAST "gCamFuFD", nullptr);
    if (grupo && !qr) {
        // First in its group, as the schema orders it.
        qr = xmlNewDocNode(doc, rde->ns, BAD_CAST "dCarQR", nullptr);
        if (qr && grupo->children) xmlAddPrevSibling(grupo->children, qr);
        else if (qr) xmlAddChild(grupo, qr);
    }
    if (!qr) return false;
    xmlNodeSetContent(qr, nullptr);
    // Raw text: escaped when written, never read as entity references.
    xmlNodeAddContent(qr, BAD_CAST endereco);
    retornoXML->atualizaTexto();
    Logger.loga(Log::GER, Log::INFO, 2, "DocumentoRecibo::completaDocumentoDE - recibo com o QR calculado do DE");
    return true;
}

char* DocumentoRecibo::dadosDocumentoRetorno() {
    return retornoXML ? retornoXML->dados() : nullptr;
}

char* DocumentoRecibo::dadosDocumentoJSONRetorno() {
    return retornoJSON ? retornoJSON->dados() : nullptr;
}

Nomeia DocumentoRecibo::nomeiaChave(const std::string& chave) {
    if (chave.empty()) return Nomeia::NINGUEM;
    bool outra = false;
    if (const char* processado = retornoXML ? retornoXML->dados() : nullptr) {
        if (strstr(processado, ("<chNFe>" + chave + "</chNFe>").c_str()) ||
            strstr(processado, ("Id=\"NFe" + chave + "\"").c_str()))
            return Nomeia::ESTE;
        outra = strstr(processado, "<chNFe>") != nullptr || strstr(processado, "Id=\"NFe") != nullptr;
    }
    if (const char* proprio = docXML() ? docXML()->dados() : nullptr) {
        if (strstr(proprio, ("<DocChaAcesso>" + chave + "</DocChaAcesso>").c_str())) return Nomeia::ESTE;
        // An empty one names nothing.
        outra = outra || (strstr(proprio, "<DocChaAcesso>") != nullptr && !strstr(proprio, "<DocChaAcesso></DocChaAcesso>"));
    }
    return outra ? Nomeia::OUTRO : Nomeia::NINGUEM;
}

std::string DocumentoRecibo::chaveDoTexto(const char* xml) {
    const char* id = xml ? strstr(xml, "Id=\"NFe") : nullptr;
    if (!id) return std::string();
    id += 7;
    const size_t n = strspn(id, "0123456789");
    return n == 44 && id[44] == '"' ? std::string(id, 44) : std::string();
}
