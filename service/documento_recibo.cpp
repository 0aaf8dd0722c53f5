#include "service/documento_recibo.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "foundation/documento_json.h"
#include "foundation/documento_xml.h"
#include "foundation/log.h"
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

int DocumentoRecibo::classificaXML() {
    if (char* mod = retornoXML->xpath("%s", MOD_NFEPROC)) {
        if (igual(mod, "65")) {
            char* cStat = retornoXML->xpath("%s", CSTAT_NFEPROC);
            int c = cStat ? atoi(cStat) : 0;
            return c == 100 ? RECIBO_NFCE : (c == 108 || c == 109) ? RECIBO_NFCE_CONTINGENCIA : RECIBO_INDEFINIDO;
        }
        return igual(mod, "55") ? RECIBO_NFE : RECIBO_INDEFINIDO;
    }
    if (retornoXML->xpath("%s", SIGNAC_CFE)) return RECIBO_CFE;
    if (retornoXML->xpath("%s", CUF_CFECANC)) return RECIBO_CFE_CANCELAMENTO;
    if (retornoXML->xpath("//EnviarLoteRpsResposta/NumeroLote") || retornoXML->xpath("//NFSe/NFSeCodVerificacao"))
        return RECIBO_NFSE;
    if (igual(retornoXML->xpath("%s", MOD_NFE), "65") && igual(retornoXML->xpath("%s", TPEMIS_NFE), "9"))
        return RECIBO_NFCE_CONTINGENCIA;
    return RECIBO_INDEFINIDO;
}

int DocumentoRecibo::carregaDados(char* texto) {
    delete xml;
    delete json;
    xml = nullptr;
    json = nullptr;
    liberaRetorno();
    tipoDoc = DOC_RECIBO;
    tipoReciboDoc = RECIBO_INDEFINIDO;
    if (!texto) return 0;

    if (texto[0] == '<') {
        xml = new DocumentoXML();
        xml->carregaDocumento(texto);
    } else if (texto[0] == '{' || texto[0] == '[') {
        json = new DocumentoJSON();
        json->carregaDocumento(texto);
    }
    retornoXML = new DocumentoXML();
    retornoJSON = new DocumentoJSON();

    if (xml) {
        bool leAmbiente = true;
        if (xml->xpath("//NFSe/NFSeCodVerificacao")) {
            if (char* completo = xml->xpath("//DocCompleto")) {
                std::string b64 = completo;
                retornoXML->carregaDocumentoBase64(b64.c_str());
            } else {
                leAmbiente = false;
            }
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
                retornoXML->carregaDocumentoBase64(copia.c_str());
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
        tipoReciboDoc = classificaXML();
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

char* DocumentoRecibo::dadosDocumentoRetorno() {
    return retornoXML ? retornoXML->dados() : nullptr;
}

char* DocumentoRecibo::dadosDocumentoJSONRetorno() {
    return retornoJSON ? retornoJSON->dados() : nullptr;
}
