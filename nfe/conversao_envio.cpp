// The service's input layout (root Envio) into NF-e/NFC-e 4.00: the frame,
// the copy rule and the rules of the field tables. The groups live in the
// conversao_envio_*.cpp files, one function per output group.
#include "nfe/conversao_envio.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "config/configura.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "foundation/bcd10.h"
#include "foundation/createxml.h"
#include "foundation/documento_xml.h"
#include "foundation/log.h"
#include "foundation/xml.h"
#include "nfe/nfce.h"
#include "nfe/layout_envio.h"

// Rebuilds an Envio input tree as an NFe tree and puts the result in place of the input. The
// conversion method fills one Contexto with settings and document facts, then the group functions
// read the source through the lookup helpers and append to the writer in c.x. Elements come out in
// call order, so the calls follow the output layout. A refusal noted on the way does not stop the
// build; it is published after the new tree has been handed over.
void (*layout_envio::observador)(const char* nome) = nullptr;

namespace conversao_envio {

namespace {
// Every tag the conversion looks for passes here.
inline void observa(const char* nome) {
    if (layout_envio::observador && nome) layout_envio::observador(nome);
}

// The first character is compared before strcmp, which rejects most siblings cheaply.
bool nomeIgual(xmlNodePtr n, const char* nome) {
    return n && n->type == XML_ELEMENT_NODE && n->name[0] == (xmlChar)nome[0] && strcmp((const char*)n->name, nome) == 0;
}
}  // namespace

// The first step is searched through the document, each later step only among direct children. For
// "//ide/cUF", resto is "ide/cUF" and barra is 3, so "ide" is looked up and then its child "cUF".
// There is no backtracking: if the "ide" found lacks the child, the result is null. A path that
// does not begin with "//" also gives null.
xmlNodePtr consulta(Contexto& c, const char* caminho) {
    if (!caminho || strncmp(caminho, "//", 2) != 0) return nullptr;
    std::string resto = caminho + 2;
    size_t barra = resto.find('/');
    const std::string primeiro = resto.substr(0, barra);
    observa(primeiro.c_str());
    xmlNodePtr n = nfe_xml::procura(c.envio ? c.envio->doc : nullptr, primeiro.c_str());
    while (n && barra != std::string::npos) {
        size_t ini = barra + 1;
        barra = resto.find('/', ini);
        // On the last step barra becomes npos, which takes the rest of the path and ends the loop.
        n = filhoDireto(n, resto.substr(ini, barra == std::string::npos ? std::string::npos : barra - ini).c_str());
    }
    return n;
}

// True means the element exists, even when its text is empty. When it is missing, *texto keeps its
// earlier value.
bool consultaTexto(Contexto& c, const char* caminho, std::string* texto) {
    xmlNodePtr n = consulta(c, caminho);
    if (!n) return false;
    *texto = nfe_xml::texto(n);
    return true;
}

// The search begins at the children of fonte and may go below them, so the match need not be a
// direct child; use filhoDireto where the level matters.
xmlNodePtr busca(xmlNodePtr fonte, const char* nome) {
    observa(nome);
    return fonte ? xmlProcuraElemento(fonte->children, nome) : nullptr;
}

// Unlike busca, the search begins at inicio itself, not at its children.
xmlNodePtr procura(xmlNodePtr inicio, const char* nome) {
    observa(nome);
    return xmlProcuraElemento(inicio, nome);
}

bool textoDe(xmlNodePtr fonte, const char* nome, std::string* texto) {
    xmlNodePtr n = busca(fonte, nome);
    if (!n) return false;
    *texto = nfe_xml::texto(n);
    return true;
}

xmlNodePtr filhoDireto(xmlNodePtr pai, const char* nome) {
    observa(nome);
    return pai ? xmlProcuraElementoImediato(pai->children, nome) : nullptr;
}

// Keeps repeated elements, in document order. The pointers belong to the source tree and die with
// it.
std::vector<xmlNodePtr> filhos(xmlNodePtr pai, const char* nome) {
    std::vector<xmlNodePtr> lista;
    observa(nome);
    for (xmlNodePtr n = pai ? pai->children : nullptr; n; n = n->next)
        if (nomeIgual(n, nome)) lista.push_back(n);
    return lista;
}

// Items of every matching group go into one list: two groups holding 2 and 1 items give 3 entries,
// in document order.
std::vector<xmlNodePtr> itens(xmlNodePtr pai, const char* grupo, const char* item) {
    std::vector<xmlNodePtr> lista;
    observa(grupo);
    observa(item);
    if (!pai) return lista;
    for (xmlNodePtr g = pai->children; g; g = g->next) {
        if (!nomeIgual(g, grupo)) continue;
        for (xmlNodePtr i = g->children; i; i = i->next)
            if (nomeIgual(i, item)) lista.push_back(i);
    }
    return lista;
}

namespace {
// Maps a name to one of 64 bits from its first three characters at most. For "CRT", 67 * 31 + 82 =
// 2159, then 2159 * 31 + 84 = 67013, whose low six bits give bit 5. Names that begin alike share a
// bit, so a set bit means "perhaps" and only a clear bit proves absence.
uint64_t bitDoNome(const xmlChar* nome) {
    unsigned h = nome[0] * 31u + nome[1];
    if (nome[1]) h = h * 31u + nome[2];
    return 1ull << (h & 63);
}

// busca, sparing the walk of a group that cannot hold the name: most copied
// names are optional and missing, and a group is asked for many of them.
xmlNodePtr buscaCopia(Contexto& c, xmlNodePtr fonte, const char* nome) {
    // Reported here because the filter below may return without reaching busca. A name that passes
    // the filter is reported a second time there.
    observa(nome);
    if (!fonte || !nome) return nullptr;
    Contexto::Filhos& f = c.filhos;
    // The summary covers one group at a time and is recognised by the node's address. Copying from
    // another group rebuilds it, and the source children must not change while it is in use.
    if (f.fonte != fonte) {
        f.fonte = fonte;
        f.nomes = 0;
        f.netos = false;
        // As xmlProcuraElemento: below the children only when one of them
        // starts with an element.
        for (xmlNodePtr n = fonte->children; n; n = n->next) {
            if (n->type != XML_ELEMENT_NODE) continue;
            if (n->name) f.nomes |= bitDoNome(n->name);
            if (n->children && n->children->type == XML_ELEMENT_NODE) f.netos = true;
        }
    }
    // With grandchildren present the name could sit deeper than the bits cover, so the filter
    // applies only to flat groups.
    if (!f.netos && !(f.nomes & bitDoNome((const xmlChar*)nome))) return nullptr;
    return busca(fonte, nome);
}

// What PesquisaNodeXmlAdicionaElementoXml writes for the source element n.
void escreveCopia(xmlNodePtr n, createxml* x, const char* nomeDestino, bool padraoVazio, const char* textoVazio,
                  bool padraoAusente, const char* textoAusente) {
    // Three cases: text is written as found, an empty element takes textoVazio, and a missing one
    // takes textoAusente. Without the matching flag and a non-null default, nothing is written.
    if (n) {
        // A leaf's one text is handed on in place, not copied.
        xmlNodePtr folha = n->children;
        // Declared outside the branch because texto may point into it until the element is
        // written.
        std::string t;
        const char* texto;
        if (folha && !folha->next && folha->type == XML_TEXT_NODE) {
            texto = folha->content ? (const char*)folha->content : "";
        } else {
            t = nfe_xml::texto(n);
            texto = t.c_str();
        }
        if (*texto) x->ElementoTexto(nomeDestino, texto);
        else if (padraoVazio && textoVazio) x->ElementoTexto(nomeDestino, textoVazio);
    } else if (padraoAusente && textoAusente) {
        x->ElementoTexto(nomeDestino, textoAusente);
    }
}
}  // namespace

// Missing and empty elements both write nothing. A null destino keeps the source name.
void copia(Contexto& c, xmlNodePtr fonte, const char* origem, const char* destino) {
    if (!c.x || !origem) return;
    escreveCopia(buscaCopia(c, fonte, origem), c.x, destino ? destino : origem, false, nullptr, false, nullptr);
}

// The same default serves both an empty and a missing element; a null padrao makes this behave
// like copia.
void copiaPadrao(Contexto& c, xmlNodePtr fonte, const char* origem, const char* destino, const char* padrao) {
    if (!c.x || !origem) return;
    escreveCopia(buscaCopia(c, fonte, origem), c.x, destino ? destino : origem, true, padrao, true, padrao);
}

void copias(Contexto& c, xmlNodePtr fonte, std::initializer_list<const char*> nomes) {
    for (const char* n : nomes) copia(c, fonte, n);
}

// Unlike copia, an element that is present but empty still reaches the writer.
void valor(Contexto& c, xmlNodePtr fonte, const char* origem, const char* destino) {
    std::string t;
    if (textoDe(fonte, origem, &t)) c.x->ElementoTexto(destino ? destino : origem, t.c_str());
}

// Counts UTF-8 characters, not bytes: "ção" is 5 bytes but 3 characters.
size_t contaCaracteres(const std::string& texto) {
    size_t n = 0;
    for (unsigned char b : texto)
        if ((b & 0xC0) != 0x80) n++;   // every byte but a continuation byte
    return n;
}

// Cuts only where a new character starts, so no UTF-8 sequence is split. "São" with maximo 2 stops
// at byte 3, the "o", and leaves "Sã". Text within the limit is unchanged.
void cortaCaracteres(std::string& texto, size_t maximo) {
    size_t caracteres = 0;
    for (size_t i = 0; i < texto.size(); i++) {
        if (((unsigned char)texto[i] & 0xC0) == 0x80) continue;
        if (caracteres == maximo) {
            texto.resize(i);
            return;
        }
        caracteres++;
    }
}

bool naoZero(const std::string& texto) { return StrToMoeda(texto.c_str()) != bcd10(0); }

// The first refusal wins, and later ones are ignored. Code 0 means "none", so callers must pass a
// nonzero code.
void recusa(Contexto& c, int codigo, const std::string& motivo) {
    if (c.codigoRecusa) return;
    c.codigoRecusa = codigo;
    c.motivoRecusa = motivo;
}

// Text of up to 60 characters stays whole. Longer text keeps 57 plus three dots, again 60, before
// the quotes are added.
std::string citado(std::string texto) {
    if (contaCaracteres(texto) > 60) {
        cortaCaracteres(texto, 57);
        texto += "...";
    }
    return "\"" + texto + "\"";
}

// Zero counts as absent. The parsed number only decides; what is written is the source text, with
// its own decimals.
void montante(Contexto& c, xmlNodePtr fonte, const char* origem, const char* destino) {
    std::string t;
    if (textoDe(fonte, origem, &t) && naoZero(t)) c.x->ElementoTexto(destino ? destino : origem, t.c_str());
}

// Here the number is written again with the requested decimals, not the source text. tambemZero
// keeps a zero that is present, but a missing element still writes nothing.
void montanteCasas(Contexto& c, xmlNodePtr fonte, const char* origem, const char* destino, int casas,
                   bool tambemZero) {
    std::string t;
    if (!textoDe(fonte, origem, &t)) return;
    bcd10 v = StrToMoeda(t.c_str());
    if (!tambemZero && v == bcd10(0)) return;
    c.x->ElementoTexto(destino ? destino : origem, v.ToStr(1, (unsigned char)casas, 0, '.'));
}

// The output element is written in both cases, with zero standing for a missing source. destino
// has no fallback to origem, so it must be given.
void total(Contexto& c, xmlNodePtr fonte, const char* origem, const char* destino) {
    std::string t;
    if (textoDe(fonte, origem, &t)) c.x->ElementoTexto(destino, t.c_str());
    else c.x->ElementoTexto(destino, bcd10(0).ToStr(1, 2, 0, '.'));
}

}  // namespace conversao_envio

using namespace conversao_envio;

// Returns 0 whether or not something was written, so the result tells callers nothing. A null
// origem counts as a missing element and can produce textoAusente.
int NFCe::PesquisaNodeXmlAdicionaElementoXml(xmlNodePtr origem, const char* nomeOrigem, createxml* x,
                                             const char* nomeDestino, bool padraoVazio, const char* textoVazio,
                                             bool padraoAusente, const char* textoAusente) {
    if (!x || !nomeOrigem || !nomeDestino) return 0;
    escreveCopia(busca(origem, nomeOrigem), x, nomeDestino, padraoVazio, textoVazio, padraoAusente, textoAusente);
    return 0;
}

namespace {

const char* const NS_NFE = "http://www.portalfiscal.inf.br/nfe";
const char* const NS_DSIG = "http://www.w3.org/2000/09/xmldsig#";
const char* const C14N = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";

// The group is opened and closed even when the source has no infSuplem, which leaves it empty.
void infNFeSupl(Contexto& c) {
    c.x->AbreGrupo("infNFeSupl");
    if (consulta(c, P("//Envio/infSuplem"))) {
        std::string t;
        // The one CDATA section of the conversion: a placeholder the QR step
        // rewrites. Canonical output turns it into escaped text anyway.
        if (consultaTexto(c, P("//Envio/infSuplem/qrCode"), &t)) {
            std::string cdata = "<![CDATA[" + t + "]]>";
            c.x->Elemento("qrCode", cdata.c_str());
        }
        if (consultaTexto(c, P("//Envio/infSuplem/urlChave"), &t)) c.x->ElementoTexto("urlChave", t.c_str());
    }
    c.x->FechaGrupo();
}

// Writes the signature structure with digest, signature value and certificate empty; nothing is
// calculated here.
void esqueletoAssinatura(createxml& x) {
    x.AbreGrupo("Signature");
    x.Namespace(NS_DSIG, nullptr);
    x.AbreGrupo("SignedInfo");
    x.AbreGrupo("CanonicalizationMethod");
    x.Atributo("Algorithm", C14N);
    x.FechaGrupo();
    x.AbreGrupo("SignatureMethod");
    x.Atributo("Algorithm", "http://www.w3.org/2000/09/xmldsig#rsa-sha1");
    x.FechaGrupo();
    x.AbreGrupo("Reference");
    x.Atributo("URI", "#N");
    x.AbreGrupo("Transforms");
    x.AbreGrupo("Transform");
    // Transforms apply in the order listed. This one works on nodes, while canonicalization yields
    // the bytes to be digested, so it has to come last.
    x.Atributo("Algorithm", "http://www.w3.org/2000/09/xmldsig#enveloped-signature");
    x.FechaGrupo();
    x.AbreGrupo("Transform");
    x.Atributo("Algorithm", C14N);
    x.FechaGrupo();
    x.FechaGrupo();
    x.AbreGrupo("DigestMethod");
    x.Atributo("Algorithm", "http://www.w3.org/2000/09/xmldsig#sha1");
    x.FechaGrupo();
    x.Elemento("DigestValue", "");
    x.FechaGrupo();   // Reference
    x.FechaGrupo();   // SignedInfo
    x.Elemento("SignatureValue", "");
    x.AbreGrupo("KeyInfo");
    x.AbreGrupo("X509Data");
    x.Elemento("X509Certificate", "");
    x.FechaGrupo();
    x.FechaGrupo();
    x.FechaGrupo();   // Signature
}

}  // namespace

void NFCe::converteKovrenaNFCe() { converteKovrenaNFCe(geral.empresa); }

// Without an input document or root it returns with nothing changed. Otherwise it reads the
// settings, builds the new tree, swaps it in and then sets the members that must outlive the swap.
void NFCe::converteKovrenaNFCe(const Empresa* empresa) {
    xmlDocPtr doc = documentoEntrada ? documentoEntrada->docXML() : nullptr;
    xmlNodePtr raizEntrada = doc ? xmlDocGetRootElement(doc) : nullptr;
    if (!raizEntrada) return;

    createxml x;
    Contexto c;
    c.x = &x;
    c.envio = raizEntrada;
    int amb = ambiente();
    c.rtc = empresa && empresa->isVigenciaAtivaRTCNFCe();
    c.nt2020005 = estado::notaTecnicaVigente(empresa, "NT2020.005");
    char* versao = geral.VersaoSW();
    c.verProc = versao ? std::string("Kovrena ") + versao : std::string("Kovrena");
    // The string above already holds its own copy, and free accepts null.
    free(versao);
    // The prefix with its space takes 8 characters, which leaves 23 for the version.
    cortaCaracteres(c.verProc, 31);
    Logger.loga(Log::APP, Log::INFO, 2, "converteKovrenaNFCe - inicio");

    // Only 9 is kept; any other value becomes 1, in the member as well as in the context.
    if (tipoEmissao != 9) tipoEmissao = 1;
    c.tipoEmissao = tipoEmissao;
    // Two blanks hold the place when cUF is missing, so the Id built below keeps its length.
    c.uf = "  ";
    std::string t;
    if (consultaTexto(c, P("//ide/cUF"), &t)) {
        cortaCaracteres(t, 2);
        c.uf = t;
    }
    Configura* cfg = geral.configuracao;
    c.sobrepoeUF = false;
    // Runs after cUF has been read, so a configured value of exactly two characters replaces the
    // one in the document. sobrepoeUF tells the group functions that this happened.
    if (amb == 2 && cfg->ParametroValorNum("EMITIR_MFE", 0) == 0) {
        char* ufMFE = cfg->ParametroValorStr("EMITIR_MFE_UF");
        if (ufMFE && contaCaracteres(ufMFE) == 2) {
            c.uf = ufMFE;
            c.sobrepoeUF = true;
        }
        free(ufMFE);
    }
    // Read once per document, not per item.
    c.leiDoImposto = cfg->ParametroValorNum("LEI_DO_IMPOSTO_CALCULAR_VALORES", 0);
    std::string modeloTexto;
    bool temModelo = consultaTexto(c, P("//Envio/ModeloDocumento"), &modeloTexto);
    // The match is exact. A missing or different model leaves both flags false, so one is not the
    // negation of the other.
    c.nfce = temModelo && modeloTexto == "NFCe";
    c.nfe = temModelo && modeloTexto == "NFe";
    std::string crt;
    // A missing emit, a missing CRT and non-numeric text all give 0.
    c.regime = textoDe(consulta(c, P("//emit")), E("CRT"), &crt) ? atoi(crt.c_str()) : 0;

    // Built as the parse of its text would give it: handed over below
    // without a walk to make it so.
    x.Inicia(true);
    x.AbreGrupo("NFe");
    x.Namespace(NS_NFE, nullptr);
    x.AbreGrupo("infNFe");
    // With a two-character UF this is 3 + 2 + 42 = 47 characters: the prefix and a 44-digit key
    // whose last 42 digits are zero.
    x.Atributo("Id", ("NFe" + c.uf + std::string(42, '0')).c_str());
    if (consultaTexto(c, P("//Envio/Versao"), &t)) {
        // Only the whole part of the version counts: "4.00" and "4.10" both become "4.00". Without
        // Versao the attribute is left out.
        std::string texto = std::to_string(atoi(t.c_str())) + ".00";
        x.Atributo("versao", texto.substr(0, 5).c_str());
    }
    conversao_envio::ide(c);
    conversao_envio::emit(c);
    conversao_envio::dest(c);
    retiradaEntrega(c);
    conversao_envio::autXML(c);
    det(c);
    conversao_envio::total(c);
    conversao_envio::transp(c);
    conversao_envio::cobr(c);
    conversao_envio::pag(c);
    conversao_envio::infIntermed(c);
    conversao_envio::infAdic(c);
    conversao_envio::infRespTec(c);
    x.FechaGrupo();   // infNFe
    // Must stay between infNFe and Signature, since the writer appends in call order.
    if (c.nfce) infNFeSupl(c);
    esqueletoAssinatura(x);
    x.FechaGrupo();   // NFe

    // The built tree becomes the input as it is: writing it out only to
    // parse it back cost more than the whole conversion.
    // The issuer's offset, for the times the build stamps (the NF-e has no
    // field of its own for it).
    std::string fuso;
    // Read into a string of its own now, because the source tree does not survive the hand-over.
    if (!consultaTexto(c, "//ide/fusoHorario", &fuso)) fuso.clear();
    bool comoLeitura = false;
    xmlDocPtr convertido = x.entregaDocumento(&comoLeitura);
    // If either step fails, the error is logged and the code below still runs.
    if (convertido && entradaConvertida(convertido, comoLeitura)) {
        // From here on the Envio tree is gone: nothing above may be used.
        nfe_xml::gravaCopiaDepuracao("ultimoDocConvertido1NFCe.xml", dadosEntrada);
        novoDocumento();
    } else {
        Logger.loga(Log::APP, Log::ERRO, 0, "converteKovrenaNFCe - documento convertido invalido");
    }
    // After the hand-back, which starts a new input.
    int minutos = 0;
    // The minutes are not used; the call only checks that the offset can be read. Otherwise
    // fusoEmissor is left as it is.
    if (nfe_xml::minutosDoFuso(fuso, &minutos)) fusoEmissor = fuso;
    // A refused input has still been converted. The code and reason live in the context, not in
    // the old tree, so they can be copied after the swap.
    if (c.codigoRecusa) {
        codigoRecusaEntrada = c.codigoRecusa;
        motivoRecusaEntrada = c.motivoRecusa;
        Logger.loga(Log::APP, Log::INFO, 2, "converteKovrenaNFCe - entrada recusada [%d] %s", c.codigoRecusa,
                    c.motivoRecusa.c_str());
    }
    Logger.loga(Log::APP, Log::INFO, 2, "converteKovrenaNFCe - fim");
}
