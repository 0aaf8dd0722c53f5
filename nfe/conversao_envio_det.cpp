// The items: product, fuel, the frame of the item's taxes and its tail.
#include <string.h>

#include "foundation/createxml.h"
#include "foundation/xml.h"
#include "nfe/conversao_envio.h"
#include "nfe/nfce.h"

namespace conversao_envio {

namespace {

void comb(Contexto& c, xmlNodePtr comb) {
    createxml& x = *c.x;
    x.AbreGrupo("comb");
    copias(c, comb, {"cProdANP", "descANP", "pGLP", "pGNn", "pGNi", "vPart", "CODIF", "qTemp"});
    copia(c, comb, "UFcons", "UFCons");
    if (xmlNodePtr cide = filhoDireto(comb, "CIDE")) {
        x.AbreGrupo("CIDE");
        copia(c, cide, "qBCprod", "qBCProd");
        copia(c, cide, "vAliqProd");
        montanteCasas(c, cide, "vCIDE", "vCIDE", 2, true);
        x.FechaGrupo();
    }
    if (xmlNodePtr enc = filhoDireto(comb, "Encerrante")) {
        x.AbreGrupo("encerrante");
        copias(c, enc, {"nBico", "nBomba", "nTanque"});
        copia(c, enc, "vEncerranteIni", "vEncIni");
        copia(c, enc, "vEncerranteFim", "vEncFin");
        x.FechaGrupo();
    }
    copia(c, comb, "pBio");
    if (xmlNodePtr orig = filhoDireto(comb, "origComb")) {
        x.AbreGrupo("origComb");
        copias(c, orig, {"indImport", "cUFOrig", "pOrig"});
        x.FechaGrupo();
    }
    x.FechaGrupo();
}

void prod(Contexto& c, xmlNodePtr prod) {
    createxml& x = *c.x;
    x.AbreGrupo("prod");
    copia(c, prod, "cProd");
    copiaPadrao(c, prod, "cEAN", "cEAN", "");
    if (c.nt2020005) copia(c, prod, "cBarra");
    copias(c, prod, {"xProd", "NCM", "CEST", "cBenef"});
    for (xmlNodePtr credito : itens(prod, "gCred", "gCredItem")) {
        x.AbreGrupo("gCred");
        copias(c, credito, {"cCredPresumido", "pCredPresumido", "vCredPresumido"});
        x.FechaGrupo();
    }
    if (c.rtc) copia(c, prod, "tpCredPresIBSZFM");
    copias(c, prod, {"EXTIPI", "CFOP"});
    copia(c, prod, "uCOM", "uCom");
    copia(c, prod, "qCOM", "qCom");
    copias(c, prod, {"vUnCom", "vProd"});
    // Both GTINs are required and the schema allows them empty: a product
    // with no GTIN at all has none for its taxable unit either.
    std::string ean;
    bool semEAN = !textoDe(prod, "cEAN", &ean) || ean.empty();
    copiaPadrao(c, prod, "cEANTrib", "cEANTrib", semEAN ? "" : nullptr);
    if (c.nt2020005) copia(c, prod, "cBarraTrib");
    copias(c, prod, {"uTrib", "qTrib", "vUnTrib"});
    montanteCasas(c, prod, "vFrete", "vFrete", 2, false);
    montanteCasas(c, prod, "vSeg", "vSeg", 2, false);
    montanteCasas(c, prod, "vDesc", "vDesc", 2, false);
    montanteCasas(c, prod, "vOutro_item", "vOutro", 2, false);
    copia(c, prod, "indTot");
    if (c.rtc) copia(c, prod, "indBemMovelUsado");
    copia(c, prod, "xPed_item", "xPed");
    copias(c, prod, {"nItemPed", "nFCI", "nRECOPI"});
    if (xmlNodePtr cb = filhoDireto(prod, "comb")) comb(c, cb);
    x.FechaGrupo();
}

// Observations of the item: xCampo is an attribute in the schema.
void obsItem(Contexto& c, xmlNodePtr item) {
    if (!filhoDireto(item, "prodObsCont") && !filhoDireto(item, "prodObsFisco")) return;
    createxml& x = *c.x;
    x.AbreGrupo("obsItem");
    struct {
        const char* fonte;
        const char* grupo;
        const char* campo;
        const char* texto;
    } obs[] = {{"prodObsContItem", "obsCont", "xCampoCont", "xTextoCont"},
               {"prodObsFiscoItem", "obsFisco", "xCampoFisco", "xTextoFisco"}};
    for (auto& o : obs) {
        xmlNodePtr fonte = busca(item, o.fonte);
        if (!fonte) continue;
        x.AbreGrupo(o.grupo);
        std::string campo;
        if (textoDe(fonte, o.campo, &campo) && !campo.empty()) x.Atributo("xCampo", campo.c_str());
        copia(c, fonte, o.texto, "xTexto");
        x.FechaGrupo();
    }
    x.FechaGrupo();
}

}  // namespace

void det(Contexto& c) {
    createxml& x = *c.x;
    int n = 0;
    // The items are walked once: a positional query per item would scan the
    // whole document for each of them.
    for (xmlNodePtr item : itens(c.envio, "det", "detItem")) {
        x.AbreGrupo("det");
        x.Atributo("nItem", std::to_string(++n).c_str());
        c.item = n;
        xmlNodePtr produto = filhoDireto(item, "prod");
        if (produto) prod(c, produto);
        // The taxes sit at or after the product group.
        xmlNodePtr imposto = xmlProcuraElemento(produto ? produto : item->children, "imposto");
        x.AbreGrupo("imposto");
        copiaPadrao(c, imposto, "vTotTrib", "vTotTrib", "0");
        if (imposto) {
            icms(c, imposto);
            // Schema order: IPI before ISSQN.
            ipi(c, imposto);
            issqn(c, imposto);
            pis(c, imposto);
            cofins(c, imposto);
            if (c.rtc) {
                is(c, imposto);
                ibscbs(c, imposto);
            }
        }
        x.FechaGrupo();   // imposto
        if (c.leiDoImposto >= 2)
            NFCe::PesquisaNodeXmlAdicionaElementoXml(item, "infADProd", c.x, "infAdProd", false, nullptr, true, "k.v.f");
        else
            copia(c, item, "infADProd", "infAdProd");
        // Schema order: obsItem before vItem.
        obsItem(c, item);
        if (c.rtc) copia(c, item, "vItem");
        if (xmlNodePtr dfe = busca(item, "DFeReferenciado")) {
            x.AbreGrupo("DFeReferenciado");
            copias(c, dfe, {"chaveAcesso", "nItem"});
            x.FechaGrupo();
        }
        x.FechaGrupo();   // det
    }
}

}  // namespace conversao_envio
