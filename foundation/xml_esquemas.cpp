#include "foundation/xml_esquemas.h"

#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <libxml/parser.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlschemas.h>
#include <libxml/xmlschemastypes.h>

#include "esquemas_embutidos.h"
#include "foundation/apos_fork.h"
#include "foundation/arquivos.h"
#include "foundation/log.h"
#include "foundation/texto.h"
#include "foundation/xml.h"

namespace {

struct TextoEsquema {
    const char* texto;
    size_t tamanho;
};

const EsquemaEmbutido* embutido(const char* nome) {
    for (const EsquemaEmbutido* e = esquemasEmbutidos; e->nome; e++)
        if (strcmp(e->nome, nome) == 0) return e;
    return nullptr;
}

// The file of the base directory's debug folder when it can be read, else
// the built-in text. Read once; kept for the life of the process.
TextoEsquema carregaEsquema(const char* nome) {
    char caminho[512];
    snprintf(caminho, sizeof caminho, "$BASEDIR\\debug\\%s", nome);
    char* traduzido = caminho_traduzido(caminho);
    int tamanho = 0;
    char* dados = traduzido ? pega_dados_arquivo(traduzido, &tamanho, false) : nullptr;
    free(traduzido);
    if (dados && tamanho >= 0) return {dados, (size_t)tamanho};
    free(dados);
    const EsquemaEmbutido* e = embutido(nome);
    if (!e) return {"", 0};
    return {(const char*)e->dados, (size_t)e->tamanho};
}

const TextoEsquema& textoNfe() { static const TextoEsquema t = carregaEsquema("leiauteNFe_v4.00.xsd"); return t; }
const TextoEsquema& textoSig() { static const TextoEsquema t = carregaEsquema("xmldsig-core-schema_v1.01.xsd"); return t; }
const TextoEsquema& textoTipos() { static const TextoEsquema t = carregaEsquema("tiposBasico_v4.00.xsd"); return t; }
const TextoEsquema& textoDfe() { static const TextoEsquema t = carregaEsquema("DFeTiposBasicos_v1.00.xsd"); return t; }
const TextoEsquema& textoRaiz() { static const TextoEsquema t = carregaEsquema("nfe_v4.00.xsd"); return t; }

std::once_flag esquemasPreparados;

void preparaEsquemas() {
    // libxml2 2.9 builds its table of built-in schema types on the first
    // schema parse without a lock: two first validations at once would race.
    xmlSchemaInitTypes();
    const TextoEsquema* textos[5] = {&textoRaiz(), &textoNfe(), &textoSig(), &textoTipos(), &textoDfe()};
    for (int i = 0; i < 5; i++) {
        tabela_xsd[i].texto = textos[i]->texto;
        tabela_xsd[i].tamanho = textos[i]->tamanho;
    }
    // The SIFEN set has no getters of its own: read the same way, once.
    for (int i = 5; tabela_xsd[i].nome; i++) {
        TextoEsquema t = carregaEsquema(tabela_xsd[i].nome);
        tabela_xsd[i].texto = t.texto;
        tabela_xsd[i].tamanho = t.tamanho;
    }
    xmlRegisterInputCallbacks(xsdVitualBusca, xsdVirtualAbre, xsdVirtualLe, xsdVirtualFecha);
}

struct CursorXsd {
    int indice;
    size_t posicao;
};

int indiceDe(const char* nome) {
    if (!nome) return -1;
    for (int i = 0; tabela_xsd[i].nome; i++)
        if (strcmp(tabela_xsd[i].nome, nome) == 0) return i;
    return -1;
}

}  // namespace

lista_xsd tabela_xsd[QTD_TABELA_XSD] = {
    {"nfe_v4.00.xsd", nullptr, 0},
    {"leiauteNFe_v4.00.xsd", nullptr, 0},
    {"xmldsig-core-schema_v1.01.xsd", nullptr, 0},
    {"tiposBasico_v4.00.xsd", nullptr, 0},
    {"DFeTiposBasicos_v1.00.xsd", nullptr, 0},
    {"DE_envoltorio_v150.xsd", nullptr, 0},
    {"DE_v150.xsd", nullptr, 0},
    {"DE_Types_v150.xsd", nullptr, 0},
    {"Paises_v100.xsd", nullptr, 0},
    {"Departamentos_v141.xsd", nullptr, 0},
    {"Monedas_v150.xsd", nullptr, 0},
    {"Unidades_Medida_v141.xsd", nullptr, 0},
    {"xmldsig-core-schema.xsd", nullptr, 0},
    {nullptr, nullptr, 0},
};

const char* nfe_v400() { return textoNfe().texto; }
const char* sig_corev101() { return textoSig().texto; }
const char* tipos_basicos400() { return textoTipos().texto; }
const char* dfe_tipos_basicos100() { return textoDfe().texto; }
const char* nfe_v400_raiz() { return textoRaiz().texto; }

int xsdVitualBusca(const char* nome) {
    return indiceDe(nome) >= 0 ? 1 : 0;
}

void* xsdVirtualAbre(const char* nome) {
    int i = indiceDe(nome);
    if (i < 0 || !tabela_xsd[i].texto) return nullptr;
    CursorXsd* c = (CursorXsd*)malloc(sizeof(CursorXsd));
    if (!c) return nullptr;
    c->indice = i;
    c->posicao = 0;
    return c;
}

int xsdVirtualLe(void* cursor, char* buffer, int tamanho) {
    CursorXsd* c = (CursorXsd*)cursor;
    if (!c || !buffer || tamanho <= 0) return 0;
    const lista_xsd& e = tabela_xsd[c->indice];
    if (c->posicao >= e.tamanho) return 0;
    size_t n = e.tamanho - c->posicao;
    if (n > (size_t)tamanho) n = (size_t)tamanho;
    memcpy(buffer, e.texto + c->posicao, n);
    c->posicao += n;
    return (int)n;
}

int xsdVirtualFecha(void* cursor) {
    free(cursor);
    return 0;
}

namespace {
void logaErro(char* mensagem, size_t tamanho, const char* formato, va_list args) {
    vsnprintf(mensagem, tamanho, formato, args);
    strim(mensagem);
    Logger.loga(Log::APP, Log::INFO, 1, "Erro xml: %s", mensagem);
}

// Logs like callbackErrorValid and keeps the first message in the string
// its context points to.
void erroGuardaPrimeiro(void* contexto, const char* formato, ...) __attribute__((format(printf, 2, 3)));
void erroGuardaPrimeiro(void* contexto, const char* formato, ...) {
    char mensagem[4096];
    va_list args;
    va_start(args, formato);
    logaErro(mensagem, sizeof mensagem, formato, args);
    va_end(args);
    std::string* primeiro = (std::string*)contexto;
    if (primeiro && primeiro->empty()) *primeiro = mensagem;
}
}  // namespace

void callbackErrorValid(void*, const char* formato, ...) {
    char mensagem[4096];
    va_list args;
    va_start(args, formato);
    logaErro(mensagem, sizeof mensagem, formato, args);
    va_end(args);
}

namespace {

// Compiles a schema document; NULL when it does not compile.
xmlSchemaPtr compila(xmlDocPtr xsd) {
    xmlSchemaPtr schema = nullptr;
    xmlSchemaParserCtxtPtr parser = xmlSchemaNewDocParserCtxt(xsd);
    if (parser) {
        xmlSchemaSetParserErrors(parser, callbackErrorValid, callbackErrorValid, nullptr);
        schema = xmlSchemaParse(parser);
        xmlSchemaFreeParserCtxt(parser);
    }
    return schema;
}

// The built-in schemas are fixed once read: each is compiled once per
// process and shared (a compiled schema is read-only; every validation gets
// its own context). Kept until the process ends.
std::mutex travaCompilados;
[[maybe_unused]] const bool compiladosRefeitoNoFilho = recriaSempreNoFilho(travaCompilados);
std::map<std::string, xmlSchemaPtr>& compilados() {
    static std::map<std::string, xmlSchemaPtr>* m = new std::map<std::string, xmlSchemaPtr>();
    return *m;
}

xmlSchemaPtr esquemaEmbutido(const char* nome) {
    std::lock_guard<std::mutex> trava(travaCompilados);
    auto it = compilados().find(nome);
    if (it != compilados().end()) return it->second;
    xmlDocPtr xsd = xmlReadFile(nome, nullptr, XML_PARSE_RECOVER | XML_PARSE_NOBLANKS | XML_PARSE_NONET);
    if (!xsd) return nullptr;
    xmlSchemaPtr schema = compila(xsd);
    // The compiled schema points into its document: both stay.
    if (schema) compilados()[nome] = schema;
    else xmlFreeDoc(xsd);
    return schema;
}

int validaCom(xmlSchemaValidCtxtPtr validador, xmlDocPtr doc, std::string* primeiroErro) {
    if (primeiroErro) xmlSchemaSetValidErrors(validador, erroGuardaPrimeiro, erroGuardaPrimeiro, primeiroErro);
    else xmlSchemaSetValidErrors(validador, callbackErrorValid, callbackErrorValid, nullptr);
    int resultado = xmlSchemaValidateDoc(validador, doc) == 0 ? 1 : 0;
    return resultado;
}

int validaCom(xmlSchemaPtr schema, xmlDocPtr doc) {
    xmlSchemaValidCtxtPtr validador = xmlSchemaNewValidCtxt(schema);
    if (!validador) return 0;
    int resultado = validaCom(validador, doc, nullptr);
    xmlSchemaFreeValidCtxt(validador);
    return resultado;
}

// Validation contexts of the built-in schemas, kept between validations
// instead of made, with their tables, for every document. A context serves
// one validation at a time; libxml2 clears it at the end of each. At most
// CONTEXTOS_GUARDADOS wait per schema; more threads at once make their own,
// freed after use.
constexpr size_t CONTEXTOS_GUARDADOS = 4;
std::mutex travaContextos;
[[maybe_unused]] const bool contextosRefeitoNoFilho = recriaSempreNoFilho(travaContextos);
std::map<xmlSchemaPtr, std::vector<xmlSchemaValidCtxtPtr>>& contextosLivres() {
    static auto* m = new std::map<xmlSchemaPtr, std::vector<xmlSchemaValidCtxtPtr>>();
    return *m;
}

xmlSchemaValidCtxtPtr pegaContexto(xmlSchemaPtr schema) {
    {
        std::lock_guard<std::mutex> trava(travaContextos);
        std::vector<xmlSchemaValidCtxtPtr>& livres = contextosLivres()[schema];
        if (!livres.empty()) {
            xmlSchemaValidCtxtPtr c = livres.back();
            livres.pop_back();
            return c;
        }
    }
    return xmlSchemaNewValidCtxt(schema);
}

void devolveContexto(xmlSchemaPtr schema, xmlSchemaValidCtxtPtr contexto) {
    // No pointer into the caller's frame stays behind.
    xmlSchemaSetValidStructuredErrors(contexto, nullptr, nullptr);
    xmlSchemaSetValidErrors(contexto, callbackErrorValid, callbackErrorValid, nullptr);
    {
        std::lock_guard<std::mutex> trava(travaContextos);
        std::vector<xmlSchemaValidCtxtPtr>& livres = contextosLivres()[schema];
        if (livres.size() < CONTEXTOS_GUARDADOS) {
            livres.push_back(contexto);
            return;
        }
    }
    xmlSchemaFreeValidCtxt(contexto);
}

}  // namespace

int is_valid(xmlDocPtr doc, const char* esquema) {
    if (!doc) return 0;
    if (!esquema) return -1;
    xmlInicializa();
    std::call_once(esquemasPreparados, preparaEsquemas);

    if (indiceDe(esquema) >= 0) return is_valid(doc, esquema, nullptr);
    char* traduzido = caminho_traduzido(esquema);
    if (!traduzido) return -1;
    xmlDocPtr xsd = xmlReadFile(traduzido, nullptr, XML_PARSE_RECOVER | XML_PARSE_NOBLANKS | XML_PARSE_NONET);
    free(traduzido);
    if (!xsd) return -1;
    int resultado = 0;
    xmlSchemaPtr schema = compila(xsd);
    if (schema) {
        resultado = validaCom(schema, doc);
        xmlSchemaFree(schema);
    }
    xmlFreeDoc(xsd);
    return resultado;
}

namespace {
// A pooled validation context of a built-in schema (compiled on first use);
// null, with the cause in *erro, when there is none. The caller gives it
// back with devolveContexto(*schema, ...).
xmlSchemaValidCtxtPtr contextoEmbutido(const char* esquema, xmlSchemaPtr* schema, std::string* erro) {
    xmlInicializa();
    std::call_once(esquemasPreparados, preparaEsquemas);
    // A built-in name is always readable: text that is no schema fails to compile.
    *schema = esquemaEmbutido(esquema);
    if (!*schema) {
        if (erro) *erro = std::string("o esquema ") + esquema + " nao compila";
        return nullptr;
    }
    xmlSchemaValidCtxtPtr validador = pegaContexto(*schema);
    if (!validador && erro) *erro = "o validador nao pode ser criado";
    return validador;
}
}  // namespace

int is_valid(xmlDocPtr doc, const char* esquema, std::string* primeiroErro) {
    if (primeiroErro) primeiroErro->clear();
    if (!doc || indiceDe(esquema) < 0) return 0;
    xmlSchemaPtr schema = nullptr;
    xmlSchemaValidCtxtPtr validador = contextoEmbutido(esquema, &schema, primeiroErro);
    if (!validador) return 0;
    int r = validaCom(validador, doc, primeiroErro);
    devolveContexto(schema, validador);
    if (r != 1 && primeiroErro && primeiroErro->empty()) *primeiroErro = "o validador recusou sem mensagem";
    return r;
}

namespace {
struct PrimeiroErroNo {
    std::string* mensagem;
    xmlNodePtr* no;
    bool visto;
};

// Logs every message like callbackErrorValid; keeps the first with its node.
void erroEstruturado(void* contexto, xmlErrorPtr erro) {
    if (!erro) return;
    char mensagem[4096];
    snprintf(mensagem, sizeof mensagem, "%s", erro->message ? erro->message : "");
    strim(mensagem);
    Logger.loga(Log::APP, Log::INFO, 1, "Erro xml: %s", mensagem);
    PrimeiroErroNo* p = (PrimeiroErroNo*)contexto;
    if (!p || p->visto) return;
    p->visto = true;
    if (p->mensagem) *p->mensagem = mensagem;
    if (p->no && erro->node) *p->no = (xmlNodePtr)erro->node;
}
}  // namespace

int is_valid_elemento(xmlNodePtr elemento, const char* esquema, std::string* primeiroErro, xmlNodePtr* noErro) {
    if (primeiroErro) primeiroErro->clear();
    if (noErro) *noErro = nullptr;
    if (!elemento || elemento->type != XML_ELEMENT_NODE || indiceDe(esquema) < 0) return 0;
    xmlSchemaPtr schema = nullptr;
    xmlSchemaValidCtxtPtr validador = contextoEmbutido(esquema, &schema, primeiroErro);
    if (!validador) return 0;
    PrimeiroErroNo primeiro{primeiroErro, noErro, false};
    xmlSchemaSetValidStructuredErrors(validador, erroEstruturado, &primeiro);
    int r = xmlSchemaValidateOneElement(validador, elemento) == 0 ? 1 : 0;
    devolveContexto(schema, validador);
    if (r != 1 && primeiroErro && primeiroErro->empty()) *primeiroErro = "o validador recusou sem mensagem";
    return r;
}

int is_valid(const char* xml, const char* esquema) {
    if (!xml) return 0;
    xmlDocPtr doc = leXmlExterno(xml, strlen(xml), "xml.xml", nullptr, XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return 0;
    int r = is_valid(doc, esquema);
    xmlFreeDoc(doc);
    return r;
}
