#ifndef KOVRENA_SIFEN_DE_XML_SIFEN_H
#define KOVRENA_SIFEN_DE_XML_SIFEN_H

// Test seam: when true, DE::converteXMLSifen builds its XML as a libxml2
// tree canonicalised by libxml2, the reference its direct text is compared
// with. False (the direct text) everywhere else.
extern bool escritaXMLSifenPorArvore;

#endif
