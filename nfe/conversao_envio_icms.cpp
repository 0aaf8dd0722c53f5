// The item's ICMS: the source gives one flat group with the situation code
// in CST (also for the Simples Nacional codes); the sub-group follows from
// the code and the issuer's regime.
#include <string.h>

#include <string>

#include "foundation/createxml.h"
#include "foundation/xml.h"
#include "nfe/conversao_envio.h"

namespace conversao_envio {

namespace {

// One ICMS source group and the blocks several sub-groups share.
struct ICMS {
    Contexto& c;
    xmlNodePtr f;

    void cp(std::initializer_list<const char*> nomes) { copias(c, f, nomes); }
    void cp(const char* origem, const char* destino) { copia(c, f, origem, destino); }
    // Source text unchanged, found or not tested again.
    void seuTexto(const char* nome) { valor(c, f, nome); }
    bool presente(const char* nome) {
        std::string t;
        return textoDe(f, nome, &t) && naoZero(t);
    }
    bool achado(const char* nome) { return busca(f, nome) != nullptr; }

    void fcp() {
        if (!presente("pFCP")) return;
        cp({"vBCFCP"});
        seuTexto("pFCP");
        cp({"vFCP"});
    }
    void fcpST() {
        if (!presente("pFCPST")) return;
        cp({"vBCFCPST"});
        seuTexto("pFCPST");
        cp({"vFCPST"});
    }
    void baseST() {
        cp({"modBCST"});
        montante(c, f, "pMVAST");
        montante(c, f, "pRedBCST");
        cp({"vBCST", "pICMSST"});
        cp("vICMSST_icms", "vICMSST");
        fcpST();
    }
    void desoneracao() { cp({"vICMSDeson", "motDesICMS", "indDeduzDeson"}); }
    void desoneracaoST() {
        if (!c.nt2020005 || !presente("vICMSSTDeson")) return;
        seuTexto("vICMSSTDeson");
        cp({"motDesICMSST"});
    }
    void retidoST() {
        if (!presente("pST")) return;
        cp({"vBCSTRet"});
        seuTexto("pST");
        cp({"vICMSSubstituto", "vICMSSTRet"});
    }
    void retidoFCPST() {
        if (!presente("pFCPSTRet")) return;
        cp({"vBCFCPSTRet"});
        seuTexto("pFCPSTRet");
        cp({"vFCPSTRet"});
    }
    void efetivo() {
        montanteCasas(c, f, "pRedBCEfet", "pRedBCEfet", 4, true);
        montanteCasas(c, f, "vBCEfet", "vBCEfet", 2, true);
        montanteCasas(c, f, "pICMSEfet", "pICMSEfet", 4, true);
        montanteCasas(c, f, "vICMSEfet", "vICMSEfet", 2, true);
    }
    void abre(const char* grupo) {
        c.x->AbreGrupo(grupo);
        cp({"orig"});
    }
    void fecha() { c.x->FechaGrupo(); }
    void cst() { cp({"CST"}); }
    void csosn() { cp("CST", "CSOSN"); }
    void vICMS() { cp("vICMS_icms", "vICMS"); }
};

}  // namespace

void icms(Contexto& c, xmlNodePtr imposto) {
    xmlNodePtr fonte = xmlProcuraElemento(imposto, "ICMS");
    if (!fonte) return;
    ICMS g{c, fonte};
    std::string codigo;
    textoDe(fonte, "CST", &codigo);
    if (codigo.size() > 9) codigo.resize(9);
    // The text holds no NUL byte: a C string compare is the same test.
    const char* cod = codigo.c_str();
    auto e = [cod](std::initializer_list<const char*> codigos) {
        for (const char* k : codigos)
            if (cod[0] == k[0] && strcmp(cod, k) == 0) return true;
        return false;
    };
    createxml& x = *c.x;
    // A code no group below takes leaves ICMS empty, which the schema
    // refuses with no word of the code: the refusal names it instead.
    const bool simples = c.regime == 1 || c.regime == 4;
    const bool csosn = e({"101", "102", "103", "201", "202", "203", "300", "400", "500", "900"});
    const bool cstNormal = e({"00", "0", "02", "2", "10", "15", "20", "30", "40", "41", "50", "51", "53", "60", "61",
                              "70", "90"});
    if (csosn && !simples)
        recusa(c, 591, "item " + std::to_string(c.item) + ": CSOSN " + citado(codigo) + " com CRT " +
                           std::to_string(c.regime) + "; fora do Simples Nacional (CRT 1) e do MEI (CRT 4) o ICMS "
                           "leva um CST do regime normal (00 a 90)");
    else if (!csosn && !cstNormal)
        recusa(c, 215, "item " + std::to_string(c.item) + ": CST do ICMS " +
                           (codigo.empty() ? std::string("ausente") : citado(codigo) + " desconhecido") +
                           "; o ICMS leva um CST do regime normal (00 a 90) ou, no Simples Nacional, um CSOSN "
                           "(101 a 900)");
    x.AbreGrupo("ICMS");
    if (e({"00", "0"})) {
        g.abre("ICMS00");
        x.Elemento("CST", "00");
        g.cp({"modBC", "vBC", "pICMS"});
        g.vICMS();
        if (g.presente("pFCP")) g.cp({"pFCP", "vFCP"});
        g.fecha();
    }
    if (e({"02", "2"})) {
        // The schema knows only "02".
        g.abre("ICMS02");
        x.Elemento("CST", "02");
        g.cp({"qBCMono", "adRemICMS", "vICMSMono"});
        g.fecha();
    }
    if (e({"15"})) {
        g.abre("ICMS15");
        g.cp({"CST", "qBCMono", "adRemICMS", "vICMSMono", "qBCMonoReten", "adRemICMSReten", "vICMSMonoReten"});
        if (g.presente("pRedAdRem")) g.cp({"pRedAdRem", "motRedAdRem"});
        g.fecha();
    }
    if (e({"20"})) {
        g.abre("ICMS20");
        g.cp({"CST", "modBC", "pRedBC", "vBC", "pICMS"});
        g.vICMS();
        // Schema order: FCP before the desoneration.
        g.fcp();
        g.desoneracao();
        g.fecha();
    }
    if (e({"30"})) {
        g.abre("ICMS30");
        g.cst();
        g.baseST();
        g.desoneracao();
        g.fecha();
    }
    if (e({"51"})) {
        g.abre("ICMS51");
        g.cp({"CST", "modBC", "pRedBC", "cBenefRBC", "vBC", "pICMS", "vICMSOp", "pDif", "vICMSDif"});
        g.vICMS();
        g.fcp();
        if (c.nt2020005) g.cp({"pFCPDif", "vFCPDif", "vFCPEfet"});
        g.fecha();
    }
    if (e({"53"})) {
        g.abre("ICMS53");
        g.cp({"CST", "qBCMono", "adRemICMS", "vICMSMonoOp", "pDif", "vICMSMonoDif", "vICMSMono"});
        g.fecha();
    }
    if (e({"61"})) {
        g.abre("ICMS61");
        g.cp({"CST", "qBCMonoRet", "adRemICMSRet", "vICMSMonoRet"});
        g.fecha();
    }
    if (e({"70"})) {
        g.abre("ICMS70");
        g.cp({"CST", "modBC", "pRedBC", "vBC", "pICMS"});
        g.vICMS();
        g.fcp();
        g.baseST();
        g.desoneracao();
        g.desoneracaoST();
        g.fecha();
    }
    // The UFST and vBCSTDest tests only pick between their own codes' groups.
    bool partilha = g.achado("UFST") && e({"10", "90"});
    if (partilha) {
        g.abre("ICMSPart");
        g.cp({"CST", "modBC", "vBC"});
        montante(c, fonte, "pRedBC");
        g.cp({"pICMS"});
        g.vICMS();
        g.baseST();
        montante(c, fonte, "pBCOp");
        g.seuTexto("UFST");
        g.fecha();
    }
    if (!partilha && e({"10"})) {
        g.abre("ICMS10");
        g.cp({"CST", "modBC", "vBC", "pICMS"});
        g.vICMS();
        g.fcp();
        g.baseST();
        g.desoneracaoST();
        g.fecha();
    }
    if (!partilha && e({"90"})) {
        g.abre("ICMS90");
        g.cp({"CST", "modBC", "vBC"});
        montante(c, fonte, "pRedBC");
        g.cp({"pICMS"});
        g.vICMS();
        g.fcp();
        g.baseST();
        g.desoneracao();
        g.desoneracaoST();
        g.fecha();
    }
    bool repasse = g.achado("vBCSTDest") && e({"41", "60"});
    if (repasse) {
        g.abre("ICMSST");
        g.cp({"CST", "vBCSTRet", "pST", "vICMSSubstituto", "vICMSSTRet"});
        g.retidoFCPST();
        g.seuTexto("vBCSTDest");
        g.cp("vICMSSTDest_icms", "vICMSSTDest");
        g.efetivo();
        g.fecha();
    }
    if (!repasse && e({"40", "41", "50"})) {
        g.abre("ICMS40");
        g.cst();
        g.desoneracao();
        g.fecha();
    }
    if (!repasse && e({"60"})) {
        g.abre("ICMS60");
        g.cst();
        g.retidoST();
        g.retidoFCPST();
        g.efetivo();
        g.fecha();
    }
    // Simples Nacional (1) and MEI (4) use CSOSN.
    if (c.regime == 1 || c.regime == 4) {
        if (e({"101"})) {
            g.abre("ICMSSN101");
            g.csosn();
            g.cp({"pCredSN", "vCredICMSSN"});
            g.fecha();
        }
        if (e({"102", "103", "300", "400"})) {
            g.abre("ICMSSN102");
            g.csosn();
            g.fecha();
        }
        if (e({"201"})) {
            g.abre("ICMSSN201");
            g.csosn();
            g.cp({"modBCST"});
            montanteCasas(c, fonte, "pMVAST", "pMVAST", 2, false);
            montanteCasas(c, fonte, "pRedBCST", "pRedBCST", 2, false);
            g.cp({"vBCST", "pICMSST"});
            g.cp("vICMSST_icms", "vICMSST");
            g.fcpST();
            g.cp({"pCredSN", "vCredICMSSN"});
            g.fecha();
        }
        if (e({"202", "203"})) {
            g.abre("ICMSSN202");
            g.csosn();
            g.baseST();
            g.fecha();
        }
        if (e({"500"})) {
            g.abre("ICMSSN500");
            g.csosn();
            g.retidoST();
            g.retidoFCPST();
            g.efetivo();
            g.fecha();
        }
        if (e({"900"})) {
            g.abre("ICMSSN900");
            g.csosn();
            g.cp({"modBC", "vBC"});
            montante(c, fonte, "pRedBC");
            g.cp({"pICMS"});
            g.vICMS();
            g.baseST();
            g.cp({"pCredSN", "vCredICMSSN"});
            g.fecha();
        }
    }
    x.FechaGrupo();
}

}  // namespace conversao_envio
