#ifndef KOVRENA_FOUNDATION_XML_ESQUEMAS_H
#define KOVRENA_FOUNDATION_XML_ESQUEMAS_H

#include <stddef.h>

#include <string>

#include <libxml/tree.h>

// XSD validation with libxml2. The official NF-e 4.00 and SIFEN DE v150
// schema files travel in the library and are served to the parser from
// memory under their official names, so "nfe_v4.00.xsd" and
// "DE_envoltorio_v150.xsd" (the unsigned DE element) validate with no file
// on disk; any other schema
// name is read from the file system after path-macro expansion. Validation
// messages go to the log, one "Erro xml: %s" line each.

// 1 valid, 0 invalid (or the schema does not compile, or doc is NULL), -1 the
// schema document cannot be read. Safe on several threads at once.
int is_valid(xmlDocPtr doc, const char* esquema);
// For a built-in schema only: the same verdict, and when it is not 1 the
// first message of the validator (trimmed) in *primeiroErro. The schema is
// compiled once per process and shared by every thread; the tree is
// validated as it is, neither copied nor written out.
int is_valid(xmlDocPtr doc, const char* esquema, std::string* primeiroErro);
// For a built-in schema only: the verdict on one element of a tree and what
// it holds, as if it were the root (its in-scope namespaces stay). When it is
// not 1, the first message in *primeiroErro and the node it names (an
// element of the tree, or null) in *noErro.
int is_valid_elemento(xmlNodePtr elemento, const char* esquema, std::string* primeiroErro, xmlNodePtr* noErro);
// Parses the text first; 0 when it is not XML.
int is_valid(const char* xml, const char* esquema);

// The schema texts, each replaced by "$BASEDIR\debug\<official name>" when
// that file can be read at the first call; owned by the getter, never freed.
const char* nfe_v400();              // leiauteNFe_v4.00.xsd
const char* sig_corev101();          // xmldsig-core-schema_v1.01.xsd
const char* tipos_basicos400();      // tiposBasico_v4.00.xsd
const char* dfe_tipos_basicos100();  // DFeTiposBasicos_v1.00.xsd
const char* nfe_v400_raiz();         // nfe_v4.00.xsd (the NFe element over the layout)

// The schemas served from memory; the entry after the last has no name.
struct lista_xsd {
    const char* nome;
    const char* texto;
    size_t tamanho;
};
// The NF-e 4.00 set, then the SIFEN DE v150 set.
constexpr int QTD_TABELA_XSD = 14;
extern lista_xsd tabela_xsd[QTD_TABELA_XSD];

// libxml2 input callbacks over tabela_xsd.
int xsdVitualBusca(const char* nome);
void* xsdVirtualAbre(const char* nome);
int xsdVirtualLe(void* cursor, char* buffer, int tamanho);
int xsdVirtualFecha(void* cursor);

// Error and warning function of the schema parser and validator.
void callbackErrorValid(void* contexto, const char* formato, ...) __attribute__((format(printf, 2, 3)));

#endif
