#ifndef KOVRENA_FOUNDATION_XML_DIGEST_H
#define KOVRENA_FOUNDATION_XML_DIGEST_H

#include <libxml/tree.h>

// Digest of an XML signature reference: the base64 SHA-1 or SHA-256 of the
// Canonical XML 1.0 form (no comments) of the element with a given Id, the
// way an enveloped signature outside that element digests it. The QR codes
// of NFC-e in contingency and of the Paraguayan DE carry it.

// id: the referenced Id (with or without "#"), NULL to take the first
// Reference URI of the document's Signature; algoritmo: a digest algorithm
// identifier (SHA-1 when it contains "#sha1", else SHA-256), NULL to take the
// Signature's DigestMethod. New heap string, NULL when no digest can be made.
char* DigestXML(const char* xml, const char* id, const char* algoritmo);

// DigestXML of the document's text (ObtemXML), id and algoritmo given: for
// the documents the library builds (declared UTF-8, one root, unprefixed
// elements, no DTD, entity reference or instruction) the canonical form is
// written from the tree itself, as the parse of that text would give it;
// any other document goes through its text.
char* DigestXMLDaArvore(xmlDocPtr doc, const char* id, const char* algoritmo);

// Canonical form of the element whose attribute Id equals id (a leading "#"
// is skipped), with its in-scope namespace declarations; "" when none.
char* BuscaTextoPorID(xmlDocPtr doc, const char* id);
// Visibility test of BuscaTextoPorID: the node (for an attribute or
// namespace node, its parent) or an ancestor carries Id = *id.
int VerificaNodoID(void* id, xmlNodePtr nodo, xmlNodePtr pai);
// Canonical form of one element's subtree.
char* BuscaTexto(xmlDocPtr doc, xmlNodePtr elemento);
// Visibility test of BuscaTexto: the node (or its parent, for attribute and
// namespace nodes) is the element or lies below it.
int VerificaNodoElemento(void* elemento, xmlNodePtr nodo, xmlNodePtr pai);

#endif
