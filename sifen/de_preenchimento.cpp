// The NF-e pre-check carried by the DE, with its document-number checks.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "foundation/ambiente.h"
#include "foundation/datahora.h"
#include "foundation/documento_xml.h"
#include "nfe/nfce.h"
#include "sifen/de.h"

using namespace nfe_xml;

int valida_cnpjDE(char* cnpj) { return valida_cnpj(cnpj); }
int valida_cpfDE(char* cpf) { return valida_cpf(cpf); }
int valida_ieDE(char* ie, char* uf) { return valida_ie(ie, uf); }

namespace {

// Accepted codes are 1 to 5, 10 to 19, 90 and 99, so 17 passes while 6 and 20 do not. Text that
// atoi cannot read arrives as 0 and is refused as well.
bool pagamentoValidoDE(int t) { return (t >= 1 && t <= 5) || (t >= 10 && t <= 19) || t == 90 || t == 99; }

}  // namespace

// Returns 0 when nothing is refused, otherwise the code of the first check that fails, so the
// order of the checks decides which code a document with several faults gets. A missing Id, serie,
// tpEmis, dhEmi or issuer CNPJ gives 999, but a missing IE has its own code, 229.
int DE::verificaPreenchimento() {
    xmlDocPtr doc = xmlVerificacao ? xmlVerificacao->docXML() : nullptr;
    time_t agora = agoraSegundos();
    xmlNodePtr ide = procura(doc, "ide");
    std::string uf = texto(filho(ide, "cUF")).substr(0, 2);

    xmlNodePtr inf = procura(doc, "infNFe");
    xmlChar* id = inf ? xmlGetProp(inf, BAD_CAST "Id") : nullptr;
    if (!id) return 999;
    size_t tamanhoId = strlen((const char*)id);
    // The copy xmlGetProp made is released before the length is judged, so neither exit leaks it.
    xmlFree(id);
    if (tamanhoId != 47) return 236;

    xmlNodePtr serie = filho(ide, "serie");
    if (!serie) return 999;
    long valorSerie = atol(texto(serie).c_str());
    if (valorSerie < 1 || valorSerie > 899) return 266;

    xmlNodePtr tpEmis = filho(ide, "tpEmis");
    if (!tpEmis) return 999;
    // The model comes from the document itself: the DE holds none.
    if (atoi(texto(tpEmis).c_str()) == 9 && atoi(texto(filho(ide, "mod")).c_str()) != 65) return 451;

    xmlNodePtr dhEmi = filho(ide, "dhEmi");
    if (!dhEmi) return 999;
    std::string dh = texto(dhEmi);
    DataHora emissao = {};
    StrParaDataHora(&dh[0], &emissao);
    // An emission in the current second still passes; a later one is refused.
    if (LeSegundosDataHora(&emissao) > agora) return 212;

    xmlNodePtr indPres = filho(ide, "indPres");
    xmlNodePtr indIntermed = filho(ide, "indIntermed");
    if (indPres && indIntermed) {
        int pres = atoi(texto(indPres).c_str());
        if (!(pres == 1 || pres == 2 || pres == 3 || pres == 4 || pres == 9)) return 435;
    }
    // With indIntermed 1 the CNPJ and idCadIntTran must both be there; with another value the
    // infIntermed group itself is refused with 439.
    if (indIntermed) {
        xmlNodePtr intermed = procura(doc, "infIntermed");
        if (atoi(texto(indIntermed).c_str()) == 1) {
            xmlNodePtr cnpj = filho(intermed, "CNPJ");
            if (!cnpj || !filho(intermed, "idCadIntTran")) return 438;
            std::string c = texto(cnpj);
            if (valida_cnpjDE(&c[0]) != 1) return 440;
        } else if (intermed) {
            return 439;
        }
    }

    xmlNodePtr emit = procura(doc, "emit");
    xmlNodePtr cnpjEmit = filho(emit, "CNPJ");
    if (!cnpjEmit) return 999;
    std::string c = texto(cnpjEmit);
    if (valida_cnpjDE(&c[0]) != 1) return 207;
    std::string ie = texto(filho(emit, "IE"));
    if (ie.empty()) return 229;
    if (valida_ieDE(&ie[0], &uf[0]) != 1) return 209;

    xmlNodePtr dest = procura(doc, "dest");
    xmlNodePtr cnpjDest = filho(dest, "CNPJ");
    if (cnpjDest) {
        std::string d = texto(cnpjDest);
        if (valida_cnpjDE(&d[0]) != 1) return 208;
    }
    xmlNodePtr cpfDest = filho(dest, "CPF");
    if (cpfDest) {
        std::string d = texto(cpfDest);
        // The CPF is refused on a negative result, while the CNPJ and IE checks want exactly 1.
        if (valida_cpfDE(&d[0]) < 0) return 237;
    }

    unsigned int totais = verificaTotaisNFe(doc);
    if (totais != 0) return (int)totais;

    xmlNodePtr pag = procura(doc, "pag");
    // The walk goes over siblings, so text nodes and other elements between the detPag entries are
    // skipped. A detPag without tPag passes.
    for (xmlNodePtr det = filho(pag, "detPag"); det; det = det->next) {
        if (det->type != XML_ELEMENT_NODE || strcmp((const char*)det->name, "detPag") != 0) continue;
        xmlNodePtr tPag = filho(det, "tPag");
        if (tPag && !pagamentoValidoDE(atoi(texto(tPag).c_str()))) return 436;
    }
    return 0;
}
