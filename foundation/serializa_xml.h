#ifndef KOVRENA_FOUNDATION_SERIALIZA_XML_H
#define KOVRENA_FOUNDATION_SERIALIZA_XML_H

#include <libxml/tree.h>

// Writing a document out as text, byte for byte as libxml2's
// xmlDocDumpMemory writes it, less the XML declaration (and whatever the
// dump holds before its first "<"). Heap strings the caller frees.

// One walk of the tree into one buffer, for the documents the library makes
// and reads: declared UTF-8, no DTD, valid UTF-8 text, and only elements,
// attributes, namespaces, text, CDATA, comments, processing instructions and
// entity references. NULL for anything else (and for NULL), where only
// libxml2's own dump is sure to give libxml2's bytes.
char* serializaDocumentoXml(xmlDocPtr documento);

// The same text through libxml2's dump, for any document. NULL for NULL or
// when libxml2 writes nothing.
char* serializaDocumentoXmlLibxml2(xmlDocPtr documento);

#endif
