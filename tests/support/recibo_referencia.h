#ifndef KOVRENA_TESTES_RECIBO_REFERENCIA_H
#define KOVRENA_TESTES_RECIBO_REFERENCIA_H

// What a returned processed NF-e gives by XPath queries over its tree: the
// reference that the one-pass read of a receipt must match.
class DocumentoXML;

// The receipt kind (DocumentoRecibo::RECIBO_*; 0 when not an NF-e/NFC-e
// receipt) from nfeProc/NFe/infNFe/ide/mod and protNFe/infProt/cStat;
// *temModelo, when given, tells whether that mod was found.
int tipoReciboPorConsultas(DocumentoXML& retornado, bool* temModelo = nullptr);
// The environment of the first tpAmb of the document, or padrao without one.
int ambientePorConsultas(DocumentoXML& retornado, int padrao);

#endif
