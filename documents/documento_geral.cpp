/*
 * Keeps the state common to the fiscal documents: parsed XML or JSON, name, company key, last
 * error and the caller's print options; loading and emission are left to the subclasses. Texts
 * held here are heap copies that this class releases with free, so a setter must store a copy and
 * never a literal. iniciaVariaveis sets the fields without releasing anything, while
 * finalizaVariaveis releases what they hold, so reuse calls for the second before the first.
 * Options arrive through carregaParametrosUsuario or from another document through
 * copiaParametros. The free functions classify type numbers and produce or recognise the
 * pending-store failure text.
 */
#include "documents/documento_geral.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "foundation/criptografia.h"
#include "foundation/digitos.h"
#include "foundation/doc_xml.h"
#include "foundation/documento_json.h"
#include "foundation/documento_xml.h"
#include "foundation/texto.h"

// Starts with no texts and zeroed numbers. The struct has no destructor, so a plain assignment
// would leave two owners of the same texts; copiaParametros duplicates them instead.
ParametrosDocumento::ParametrosDocumento()
    : viaComando(0), impressaoRecibo(0), aguardarImpressao(0), mensagemPromocional(nullptr),
      documentoTexto{nullptr, nullptr, nullptr, nullptr, nullptr}, layoutImpressaoDanfeNfce(0),
      imprimeAcrescDescItens(0), layoutImpressaoPosQrcode(0), imprimeCPFDestMascarado(0),
      naoImprimeEnderecoDest(0), correcao(0), modoCortePapel(nullptr) {}

namespace {

// Text between the first "<tag>" and the next "</tag>" after it; false when
// either is missing or nothing lies between.
bool valorTag(const std::string& texto, const char* tag, std::string& valor) {
    // Only a bare opening tag is found: one with attributes does not match. The value ends at the
    // first closing tag, so an element nested in another of the same name cuts it short.
    std::string abre = std::string("<") + tag + ">";
    std::string fecha = std::string("</") + tag + ">";
    size_t a = texto.find(abre);
    if (a == std::string::npos) return false;
    a += abre.size();
    size_t b = texto.find(fecha, a);
    if (b == std::string::npos || b == a) return false;
    valor.assign(texto, a, b - a);
    return true;
}

// A NULL texto releases the old value and leaves the field NULL.
void substitui(char** destino, const char* texto) {
    char* novo = texto ? duplica(texto) : nullptr;
    free(*destino);
    *destino = novo;
}

// Anything but 1 or 2 means no receipt: 3, or a text that atol reads as 0, gives 0.
uint32_t impressaoReciboDe(long valor) {
    return valor == 1 ? 1u : valor == 2 ? 2u : 0u;
}

}  // namespace

DocumentoGeral::DocumentoGeral()
    : documentoCancelamento(nullptr), documentoInutilizacao(nullptr), controleContingencia(nullptr) {
    parametrosDoc.impressaoRecibo = 1;
    // ParametrosDocumento starts these five at 0, which would pass for a choice of the caller; -1
    // marks them as not given.
    parametrosDoc.layoutImpressaoDanfeNfce = -1;
    parametrosDoc.imprimeAcrescDescItens = -1;
    parametrosDoc.layoutImpressaoPosQrcode = -1;
    parametrosDoc.imprimeCPFDestMascarado = -1;
    parametrosDoc.naoImprimeEnderecoDest = -1;
    // Must be a heap copy, since liberaParametros frees it.
    parametrosDoc.modoCortePapel = duplica("half");
    iniciaVariaveis();
}

// finalizaVariaveis does not touch the cancellation and invalidation documents, so they are
// deleted here. The contingency controller is not owned and stays alive.
DocumentoGeral::~DocumentoGeral() {
    finalizaVariaveis();
    delete documentoCancelamento;
    delete documentoInutilizacao;
}

// Overwrites the pointers without freeing them: call it on a new object or after
// finalizaVariaveis, or the old contents leak. The print options, the contingency controller and
// the two derived documents are not reset.
void DocumentoGeral::iniciaVariaveis() {
    xml = nullptr;
    json = nullptr;
    entradaXML = nullptr;
    parametrosTexto = nullptr;
    nomeDoc = nullptr;
    tipoDoc = DOC_INDEFINIDO;
    memset(chaveEmpresa, 0, sizeof(chaveEmpresa));
    memset(ruc, 0, sizeof(ruc));
    memset(codigoIntegracao, 0, sizeof(codigoIntegracao));
    memset(uf, 0, sizeof(uf));
    pendenteFlag = 0;
    ambienteDoc = 0;
    tpEmisDoc = 0;
    codigoErroDoc = 0;
    mensagemErroDoc = nullptr;
}

// Each pointer is set to NULL once released, so the destructor can run this again after an
// explicit call. Type, keys and numeric options keep their values; modoCortePapel ends up NULL,
// not back at "half".
void DocumentoGeral::finalizaVariaveis() {
    if (!xmlEmprestado) delete xml;
    delete json;
    delete entradaXML;
    xml = nullptr;
    json = nullptr;
    entradaXML = nullptr;
    free(parametrosTexto);
    free(nomeDoc);
    free(mensagemErroDoc);
    parametrosTexto = nullptr;
    nomeDoc = nullptr;
    mensagemErroDoc = nullptr;
    liberaParametros();
}

void DocumentoGeral::liberaParametros() {
    free(parametrosDoc.mensagemPromocional);
    parametrosDoc.mensagemPromocional = nullptr;
    for (char*& t : parametrosDoc.documentoTexto) {
        free(t);
        t = nullptr;
    }
    free(parametrosDoc.modoCortePapel);
    parametrosDoc.modoCortePapel = nullptr;
}

// The first character picks the format: '<' for XML, '{' for JSON. Any other text, even one with
// leading white space, only clears parametrosTexto. Options that the text does not mention keep
// their earlier values.
void DocumentoGeral::carregaParametrosUsuario(const char* texto) {
    free(parametrosTexto);
    parametrosTexto = nullptr;
    if (!texto || !*texto) return;

    if (texto[0] == '<' && (strstr(texto, "<ParametrosAdicionais>") || strstr(texto, "<SubstituirDocumento>"))) {
        std::string t = texto;
        std::string v;
        // For XML, parametrosTexto keeps only the replacement element, rebuilt with its tags and
        // normalized. With nothing but ParametrosAdicionais it stays NULL, as the options go to
        // their fields.
        if (valorTag(t, "SubstituirDocumento", v)) {
            std::string elemento = "<SubstituirDocumento>" + v + "</SubstituirDocumento>";
            char* normalizado = nullptr;
            normalizeXML(&normalizado, elemento.c_str());
            parametrosTexto = normalizado;
        }
        std::string pa;
        // The options are looked up inside this block only, so a tag of the same name elsewhere in
        // the text is not taken for one.
        if (valorTag(t, "ParametrosAdicionais", pa)) {
            ParametrosDocumento& p = parametrosDoc;
            struct Byte {
                const char* tag;
                int8_t* campo;
            } bytes[] = {
                {"LayoutImpressaoDanfeNfce", &p.layoutImpressaoDanfeNfce},
                {"ImprimeAcrescDescItens", &p.imprimeAcrescDescItens},
                {"LayoutImpressaoPosQrcode", &p.layoutImpressaoPosQrcode},
                {"ImprimeCPFDestMascarado", &p.imprimeCPFDestMascarado},
                {"NaoImprimeEnderecoDest", &p.naoImprimeEnderecoDest},
            };
            // A missing or empty tag leaves the option alone, so a -1 from the constructor
            // survives.
            for (const Byte& b : bytes)
                if (valorTag(pa, b.tag, v)) *b.campo = (int8_t)atoi(v.c_str());
            if (valorTag(pa, "MensagemPromocional", v)) substitui(&p.mensagemPromocional, v.c_str());
            // Tags count from 1 and the array from 0: DocumentoTexto1 goes to documentoTexto[0].
            for (int i = 0; i < 5; i++) {
                std::string tag = "DocumentoTexto" + std::to_string(i + 1);
                if (valorTag(pa, tag.c_str(), v)) substitui(&p.documentoTexto[i], v.c_str());
            }
            if (valorTag(pa, "ImpressaoRecibo", v)) p.impressaoRecibo = impressaoReciboDe(atol(v.c_str()));
            if (valorTag(pa, "AguardarFinalizarImpressaoRecibo", v)) p.aguardarImpressao = atoi(v.c_str()) != 0;
            // Can only switch the correction on; "0" or a missing tag leaves it as it was.
            if (valorTag(pa, "Correcao", v) && atoi(v.c_str()) > 0) p.correcao = 1;
            if (valorTag(pa, "ModoCortePapel", v)) substitui(&p.modoCortePapel, v.c_str());
        }
        return;
    }

    // The JSON form sets just the promotional message and the receipt option, and the whole text
    // is kept in parametrosTexto.
    if (texto[0] == '{') {
        DocumentoJSON j;
        j.carregaDocumento(texto);
        if (char* m = j.jpath("/ParametrosAdicionales/MensajePromocional"))
            substitui(&parametrosDoc.mensagemPromocional, m);
        if (char* i = j.jpath("/ParametrosAdicionales/ImpresionRecibo"))
            parametrosDoc.impressaoRecibo = impressaoReciboDe(atol(i));
        parametrosTexto = duplica(texto);
    }
}

// Texts are duplicated so that each document frees its own. A NULL origem drops the texts but
// leaves the numbers alone. The raw parametrosTexto is not copied.
void DocumentoGeral::copiaParametros(DocumentoGeral* origem) {
    liberaParametros();
    if (!origem) return;
    ParametrosDocumento& d = parametrosDoc;
    const ParametrosDocumento& o = origem->parametrosDoc;
    d.viaComando = o.viaComando;
    d.impressaoRecibo = o.impressaoRecibo;
    d.aguardarImpressao = o.aguardarImpressao;
    d.mensagemPromocional = o.mensagemPromocional ? duplica(o.mensagemPromocional) : nullptr;
    d.layoutImpressaoDanfeNfce = o.layoutImpressaoDanfeNfce;
    d.imprimeAcrescDescItens = o.imprimeAcrescDescItens;
    d.layoutImpressaoPosQrcode = o.layoutImpressaoPosQrcode;
    d.imprimeCPFDestMascarado = o.imprimeCPFDestMascarado;
    d.naoImprimeEnderecoDest = o.naoImprimeEnderecoDest;
    d.correcao = o.correcao;
    for (int i = 0; i < 5; i++) d.documentoTexto[i] = o.documentoTexto[i] ? duplica(o.documentoTexto[i]) : nullptr;
    d.modoCortePapel = o.modoCortePapel ? duplica(o.modoCortePapel) : nullptr;
}

// A NULL codigo asks about the document's own uf. Codes are compared as text, so only the exact
// "23" matches.
int DocumentoGeral::ufPossuiMfeAtivo(const char* codigo) {
    static const char* const estadosMFE[] = {"23"};
    const char* c = codigo ? codigo : uf;
    for (const char* e : estadosMFE)
        if (strcmp(c, e) == 0) return 1;
    return 0;
}

// Several types share a name (1, 2 and 18 all give "NFCe"), so a name cannot be turned back into a
// type. A number without a case gives "Indefinido".
const char* DocumentoGeral::descricaoTipo(uint32_t tipo) {
    switch (tipo) {
    case DOC_NFCE:
    case DOC_NFCE_CONTINGENCIA:
    case DOC_NFCE_OFFLINE: return "NFCe";
    case DOC_CFE_SAT:
    case DOC_CFE_SAT_ASSINADO:
    case DOC_CFE_SAT_STATUS: return "CFeSAT";
    case DOC_CFE_SAT_CANCELAMENTO: return "CFeSATCancelamento";
    case DOC_CFE_MFE:
    case DOC_CFE_MFE_ASSINADO:
    case DOC_CFE_MFE_STATUS: return "CFeMFE";
    case DOC_CFE_MFE_CANCELAMENTO: return "CFeMFECancelamento";
    case DOC_NFE: return "NFe";
    case DOC_NFSE:
    case DOC_NFSE_CONTINGENCIA: return "NFSe";
    case DOC_RECIBO: return "Recibo";
    case DOC_KOVRENA: return "Kovrena";
    case DOC_DESCARTA: return "Descarta";
    case DOC_CONSULTA:
    case DOC_CONSULTA_PY: return "Consulta";
    case DOC_NFCE_CANCELAMENTO: return "NFCeCancelamento";
    case DOC_INUTILIZACAO: return "Inutilizacao";
    case DOC_EVENTO_PY: return "Evento";
    case DOC_EVENTO_LOTE_PY: return "EventoLote";
    case DOC_DE:
    case DOC_DE_ENVIOPY: return "DE";
    case DOC_DE_LOTE: return "DELote";
    default: return "Indefinido";
    }
}

// A new Paraguayan type has to be listed here, or textoFalhaPendente answers for it in Portuguese.
bool tipoParaguaio(uint32_t tipo) {
    switch (tipo) {
    case DOC_CONSULTA_PY:
    case DOC_EVENTO_PY:
    case DOC_EVENTO_LOTE_PY:
    case DOC_DE:
    case DOC_DE_LOTE:
    case DOC_DE_ENVIOPY:
    case DOC_INTERNO_PY:
    case DOC_DE_ENVIOPY_CONTINGENCIA: return true;
    default: return false;
    }
}

namespace {
// Both the text reported and the text falhaPendente looks for: a message with anything added
// before or after it is no longer recognised.
const char* const FALHA_PENDENTE = "Falha ao gravar documento pendente";
const char* const FALHA_PENDENTE_ES = "No se pudo guardar el documento pendiente";
}  // namespace

const char* textoFalhaPendente(uint32_t tipo) {
    return tipoParaguaio(tipo) ? FALHA_PENDENTE_ES : FALHA_PENDENTE;
}

bool falhaPendente(const char* mensagem) {
    if (!mensagem) return false;
    for (const char* t : {FALHA_PENDENTE, FALHA_PENDENTE_ES})
        if (strcmp(mensagem, t) == 0) return true;
    return false;
}

const char* DocumentoGeral::descricaoTipo() const {
    return descricaoTipo(tipoDoc);
}

// NULL drops the name, and the next nome() derives one from the content.
void DocumentoGeral::identifica(const char* novo) {
    substitui(&nomeDoc, novo);
}

// A given name wins; otherwise it is "DOC" plus the MD5 of the current text, or NULL while there
// is no text. The derived name is kept, so later changes to the content do not alter it. The
// pointer belongs to the document.
char* DocumentoGeral::nome() {
    if (nomeDoc) return nomeDoc;
    char* texto = dados();
    if (!texto) return nullptr;
    char* md5 = str2md5(texto, (int)strlen(texto));
    if (!md5) return nullptr;
    nomeDoc = nullptr;
    stringcat(&nomeDoc, "DOC");
    stringcat(&nomeDoc, md5);
    free(md5);
    return nomeDoc;
}

char* DocumentoGeral::dados() {
    // XML comes first; JSON is used when there is no XML or it yields no text.
    if (xml && xml->dados()) return xml->dados();
    if (json) return json->dados();
    return nullptr;
}

char* DocumentoGeral::dadosXMLEntrada() {
    return entradaXML ? entradaXML->dados() : nullptr;
}

// Takes ownership of copia. Passing the pointer already held must do nothing, since deleting it
// first would leave entradaXML dangling.
void DocumentoGeral::defineEntradaXML(DocumentoXML* copia) {
    if (copia == entradaXML) return;
    delete entradaXML;
    entradaXML = copia;
}

// Returns 0 on every path, so the result does not tell whether anything was loaded. The decoded
// buffer is freed right after carregaDados, which therefore has to copy what it keeps.
int DocumentoGeral::carregaDocumentoBase64(char* base64) {
    if (!base64) return 0;
    unsigned char* texto = decode_base64(base64, nullptr);
    if (!texto) return 0;
    carregaDados((char*)texto);
    free(texto);
    return 0;
}

void DocumentoGeral::configuraErro(int codigo, const char* mensagem) {
    codigoErroDoc = codigo;
    // Copied before the old one goes: the caller may hand back our own text.
    substitui(&mensagemErroDoc, mensagem);
}

bool DocumentoGeral::configuraChaveEmpresaPY(const char* rucEmpresa, const char* codigo) {
    const char* r = rucEmpresa ? rucEmpresa : "";
    const char* c = codigo ? codigo : "";
    // Both lengths are checked before anything is written, so a refusal keeps the previous company
    // whole. The check also keeps 8 - strlen(r) and 10 - strlen(c) below from wrapping around as
    // unsigned values.
    if (strlen(r) >= sizeof(ruc) || strlen(c) >= sizeof(codigoIntegracao)) return false;
    // Without a RUC no company is named: zeros would name one that is not.
    std::string chave = *r ? std::string(8 - strlen(r), '0') + r + "-" + std::string(10 - strlen(c), '0') + c
                           : std::string();
    // RUC "800123" with code "7" gives "00800123-0000000007": 19 characters that, with the NUL,
    // fill chaveEmpresa exactly. RUC and code are stored as given, without the zeros.
    memcpy(ruc, r, strlen(r) + 1);
    memcpy(codigoIntegracao, c, strlen(c) + 1);
    memcpy(chaveEmpresa, chave.c_str(), chave.size() + 1);
    return true;
}

// Up to 19 characters fit, and NULL counts as an empty key. Unlike configuraChaveEmpresaPY, a
// refusal here drops the previous key; ruc and codigoIntegracao are never touched.
bool DocumentoGeral::configuraChaveEmpresa(const char* chave) {
    const char* c = chave ? chave : "";
    if (strlen(c) >= sizeof(chaveEmpresa)) {
        chaveEmpresa[0] = 0;
        return false;
    }
    memcpy(chaveEmpresa, c, strlen(c) + 1);
    return true;
}
