/*
 * Builds canned JSON replies for two tax routes and registers replies on a loopback HTTP server.
 * The reply builders only return text and the route functions only register what they are given,
 * so a caller wraps the text in a Resposta, or passes a failure instead. Nothing here keeps state
 * between calls.
 */
#include "servico_tributos.h"

#include <stdio.h>

namespace standin {

// These have external linkage only because the header, included above, declares them extern; a
// namespace-scope const is otherwise internal.
const char* const CAMINHO_IBPT = "/aConfigEmissionOffline.aspx";
const char* const CAMINHO_CALCULADORA = "/calculadora/regime-geral";

namespace {
std::string texto(const std::string& s) {
    std::string r = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            r += '\\';
            r += c;
        } else if ((unsigned char)c < 0x20) {
            char b[8];
            snprintf(b, sizeof(b), "\\u%04x", (unsigned char)c);
            r += b;
        } else {
            r += c;
        }
    }
    return r + "\"";
}
}  // namespace

std::string respostaIBPT(const std::vector<LinhaIBPT>& linhas) {
    std::string r = "[{\"Codigo\":0,\"Descricao\":\"OK\",\"RetornoIBPT\":[";
    for (size_t i = 0; i < linhas.size(); i++) {
        const LinhaIBPT& l = linhas[i];
        if (i) r += ",";
        // Rates are appended unquoted, so each must already be a valid JSON number; an empty one
        // breaks the reply.
        r += "{\"NCM\":" + texto(l.ncm) + ",\"EXTIPI\":" + texto(l.ex) + ",\"DataVigenciaInicial\":" +
             texto(l.inicio) + ",\"DataVigenciaFinal\":" + texto(l.fim) + ",\"AliquotaFederal\":" + l.federal +
             ",\"AliquotaImportacao\":" + l.importacao + ",\"AliquotaEstadual\":" + l.estadual +
             ",\"AliquotaMunicipal\":" + l.municipal + "}";
    }
    return r + "]}]";
}

std::string respostaIBPT(int n) {
    // n must not be negative, as the cast would make it huge; 0 gives an empty RetornoIBPT.
    std::vector<LinhaIBPT> linhas((size_t)n);
    for (int i = 0; i < n; i++) linhas[(size_t)i].ncm = std::to_string(10000000 + i);
    return respostaIBPT(linhas);
}

void rotaIBPT(ServidorHTTP& servidor, const Resposta& resposta) { servidor.responde("GET", CAMINHO_IBPT, resposta); }

std::string respostaCalculadora(int itens) {
    std::string r = "{\"objetos\":[";
    for (int i = 0; i < itens; i++) {
        if (i) r += ",";
        const char* vbc = i % 2 == 0 ? "10.005" : "20.005";
        // Only nObj and vBC vary by item; the tax amounts are fixed text.
        r += std::string("{\"nObj\":") + std::to_string(i + 1) +
             ",\"tribCalc\":{\"IS\":{\"CSTIS\":\"000\",\"cClassTribIS\":\"000001\",\"vBCIS\":\"10.00\","
             "\"pIS\":\"1.0000\",\"pISEspec\":\"0.0000\",\"uTrib\":\"UN\",\"qTrib\":\"1.0000\",\"vIS\":\"0.10\"},"
             "\"IBSCBS\":{\"CST\":\"000\",\"cClassTrib\":\"000001\",\"gIBSCBS\":{\"vBC\":\"" + vbc + "\","
             "\"gIBSUF\":{\"pIBSUF\":\"0.1000\",\"vIBSUF\":\"0.01\"},"
             "\"gIBSMun\":{\"pIBSMun\":\"0.0000\",\"vIBSMun\":\"0.00\"},\"vIBS\":\"0.01\","
             "\"gCBS\":{\"pCBS\":\"0.9000\",\"gRed\":{\"pRedAliq\":\"10.0000\",\"pAliqEfet\":\"0.8100\"},"
             "\"vCBS\":\"0.09\"}}}}}";
    }
    // Totals are constant, not summed: two items' bases add up to 30.01, yet vBCIBSCBS stays
    // 999.99.
    r += "],\"total\":{\"tribCalc\":{\"ISTot\":{\"vIS\":\"0.10\"},\"IBSCBSTot\":{\"vBCIBSCBS\":\"999.99\","
         "\"gIBS\":{\"gIBSUF\":{\"vDif\":\"0.00\",\"vDevTrib\":\"0.00\",\"vIBSUF\":\"0.01\"},"
         "\"gIBSMun\":{\"vDif\":\"0.00\",\"vDevTrib\":\"0.00\",\"vIBSMun\":\"0.00\"},\"vIBS\":\"0.01\","
         "\"vCredPres\":\"0.00\",\"vCredPresCondSus\":\"0.00\"},"
         "\"gCBS\":{\"vDif\":\"0.00\",\"vDevTrib\":\"0.00\",\"vCBS\":\"0.09\",\"vCredPres\":\"0.00\","
         "\"vCredPresCondSus\":\"0.00\"}}}}}";
    return r;
}

void rotaCalculadora(ServidorHTTP& servidor, const Resposta& resposta) {
    servidor.responde("POST", CAMINHO_CALCULADORA, resposta);
}

}  // namespace standin
