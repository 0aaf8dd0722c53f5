// The item's taxes after ICMS: ISSQN, IPI, PIS, COFINS and, with the tax
// reform, IS and IBSCBS.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "foundation/createxml.h"
#include "foundation/xml.h"
#include "nfe/conversao_envio.h"

namespace conversao_envio {

namespace {

std::string codigo(xmlNodePtr fonte, const char* nome, bool* achou = nullptr) {
    std::string t;
    bool a = textoDe(fonte, nome, &t);
    if (achou) *achou = a;
    if (t.size() > 9) t.resize(9);
    return t;
}

// A sub-group looked up only inside its parent's source group: a missing
// part never borrows the one of a following group.
xmlNodePtr dentro(xmlNodePtr pai, const char* nome) { return busca(pai, nome); }

}  // namespace

void issqn(Contexto& c, xmlNodePtr imposto) {
    xmlNodePtr f = xmlProcuraElemento(imposto, "ISSQN");
    if (!f) return;
    c.x->AbreGrupo("ISSQN");
    copia(c, f, "vBC_issqn", "vBC");
    copias(c, f, {"vAliq", "vISSQN"});
    copia(c, f, "cMunFg_issqn", "cMunFG");
    copias(c, f, {"cListServ", "vDeducao"});
    copia(c, f, "vOutro_issqn", "vOutro");
    copias(c, f, {"vDescIncond", "vDescCond"});
    std::string ret;
    if (textoDe(f, "indISSRet", &ret) && atoi(ret.c_str()) == 1) copia(c, f, "vISSRet");
    copias(c, f, {"indISS", "cServico"});
    copia(c, f, "cMun_issqn", "cMun");
    copia(c, f, "cPais_issqn", "cPais");
    copias(c, f, {"nProcesso", "indIncentivo"});
    c.x->FechaGrupo();
}

void ipi(Contexto& c, xmlNodePtr imposto) {
    xmlNodePtr f = xmlProcuraElemento(imposto, "IPI");
    if (!f) return;
    createxml& x = *c.x;
    x.AbreGrupo("IPI");
    // clEnq is not part of the 4.00 layout.
    copias(c, f, {"CNPJProd", "cSelo", "qSelo", "cEnq"});
    std::string cst = codigo(f, "CST_IPI");
    if (cst == "00" || cst == "49" || cst == "50" || cst == "99") {
        x.AbreGrupo("IPITrib");
        x.ElementoTexto("CST", cst.c_str());
        copia(c, f, "vBC_IPI", "vBC");
        copia(c, f, "pIPI");
        copia(c, f, "qUnid_IPI", "qUnid");
        copia(c, f, "vUnid_IPI", "vUnid");
        copia(c, f, "vIPI");
    } else {
        x.AbreGrupo("IPINT");
        x.ElementoTexto("CST", cst.c_str());
    }
    x.FechaGrupo();
    x.FechaGrupo();
}

namespace {

// PIS and COFINS share their sub-groups; only the names differ.
struct Contribuicao {
    const char* grupo;
    const char* cst;
    const char* vBC;
    const char* aliquota;
    const char* valor;
    const char* qBCProd;
    const char* vAliqProd;
    // The sub-groups: grupo followed by "Aliq", "Qtde", "NT" and "Outr".
    const char* aliq;
    const char* qtde;
    const char* nt;
    const char* outr;
};

void contribuicao(Contexto& c, xmlNodePtr imposto, const Contribuicao& k) {
    xmlNodePtr f = xmlProcuraElemento(imposto, k.grupo);
    bool achou = false;
    std::string cst = codigo(f, k.cst, &achou);
    if (!f || !achou) return;
    createxml& x = *c.x;
    x.AbreGrupo(k.grupo);
    if (cst == "01" || cst == "02") {
        x.AbreGrupo(k.aliq);
        x.ElementoTexto("CST", cst.c_str());
        copia(c, f, k.vBC, "vBC");
        copia(c, f, k.aliquota);
        copia(c, f, k.valor);
    } else if (cst == "03") {
        x.AbreGrupo(k.qtde);
        x.ElementoTexto("CST", cst.c_str());
        copia(c, f, k.qBCProd, "qBCProd");
        copia(c, f, k.vAliqProd, "vAliqProd");
        copia(c, f, k.valor);
    } else if (cst.size() == 2 && cst[0] == '0' && cst[1] >= '4' && cst[1] <= '9') {
        x.AbreGrupo(k.nt);
        x.ElementoTexto("CST", cst.c_str());
    } else {
        x.AbreGrupo(k.outr);
        x.ElementoTexto("CST", cst.c_str());
        if (busca(f, k.aliquota)) {
            copia(c, f, k.vBC, "vBC");
            valor(c, f, k.aliquota);
        }
        if (busca(f, k.valor)) {
            copia(c, f, k.qBCProd, "qBCProd");
            copia(c, f, k.vAliqProd, "vAliqProd");
            valor(c, f, k.valor);
        }
    }
    x.FechaGrupo();
    x.FechaGrupo();
}

}  // namespace

void pis(Contexto& c, xmlNodePtr imposto) {
    contribuicao(c, imposto, {"PIS", "CST_pis", "vBC_pis", "pPIS", "vPIS", "qBCprod_pis", "vAliqProd_pis", "PISAliq",
                              "PISQtde", "PISNT", "PISOutr"});
}

void cofins(Contexto& c, xmlNodePtr imposto) {
    contribuicao(c, imposto,
                 {"COFINS", "CST_cofins", "vBC_cofins", "pCOFINS", "vCOFINS", "qBCProd_cofins", "vAliqProd_cofins",
                  "COFINSAliq", "COFINSQtde", "COFINSNT", "COFINSOutr"});
}

void is(Contexto& c, xmlNodePtr imposto) {
    xmlNodePtr f = xmlProcuraElemento(imposto, "IS");
    if (!f) return;
    c.x->AbreGrupo("IS");
    copias(c, f, {"CSTIS", "cClassTribIS", "vBCIS", "pIS", "pISEspec", "uTrib", "qTrib", "vIS"});
    c.x->FechaGrupo();
}

namespace {

void grupo(Contexto& c, xmlNodePtr pai, const char* nome, std::initializer_list<const char*> campos) {
    xmlNodePtr f = dentro(pai, nome);
    if (!f) return;
    c.x->AbreGrupo(nome);
    copias(c, f, campos);
    c.x->FechaGrupo();
}

// gIBSUF, gIBSMun and gCBS: rate, deferral, refund, reduction, amount.
void aliquota(Contexto& c, xmlNodePtr pai, const char* nome, const char* p, const char* v) {
    xmlNodePtr f = dentro(pai, nome);
    if (!f) return;
    c.x->AbreGrupo(nome);
    copia(c, f, p);
    grupo(c, f, "gDif", {"pDif", "vDif"});
    grupo(c, f, "gDevTrib", {"vDevTrib"});
    grupo(c, f, "gRed", {"pRedAliq", "pAliqEfet"});
    copia(c, f, v);
    c.x->FechaGrupo();
}

// Presumed credit of IBS or CBS: the amount or, failing it, the amount
// under suspended condition (one of the two).
void creditoPresumido(Contexto& c, xmlNodePtr pai, const char* nome) {
    xmlNodePtr f = dentro(pai, nome);
    if (!f) return;
    c.x->AbreGrupo(nome);
    copia(c, f, "pCredPres");
    if (busca(f, "vCredPres")) copia(c, f, "vCredPres");
    else copia(c, f, "vCredPresCondSus");
    c.x->FechaGrupo();
}

}  // namespace

void ibscbs(Contexto& c, xmlNodePtr imposto) {
    xmlNodePtr f = xmlProcuraElemento(imposto, "IBSCBS");
    if (!f) return;
    createxml& x = *c.x;
    x.AbreGrupo("IBSCBS");
    copias(c, f, {"CST", "cClassTrib", "indDoacao"});
    // The schema takes one of these four directly under IBSCBS.
    if (xmlNodePtr g = dentro(f, "gIBSCBS")) {
        x.AbreGrupo("gIBSCBS");
        copia(c, g, "vBC");
        aliquota(c, g, "gIBSUF", "pIBSUF", "vIBSUF");
        aliquota(c, g, "gIBSMun", "pIBSMun", "vIBSMun");
        copia(c, g, "vIBS");
        aliquota(c, g, "gCBS", "pCBS", "vCBS");
        grupo(c, g, "gTribRegular",
              {"CSTReg", "cClassTribReg", "pAliqEfetRegIBSUF", "vTribRegIBSUF", "pAliqEfetRegIBSMun",
               "vTribRegIBSMun", "pAliqEfetRegCBS", "vTribRegCBS"});
        if (xmlNodePtr gov = dentro(g, "gTribCompraGov")) {
            x.AbreGrupo("gTribCompraGov");
            copia(c, gov, "pIBSUF", "pAliqIBSUF");
            copia(c, gov, "vIBSUF", "vTribIBSUF");
            copia(c, gov, "pIBSMun", "pAliqIBSMun");
            copia(c, gov, "vIBSMun", "vTribIBSMun");
            copia(c, gov, "pCBS", "pAliqCBS");
            copia(c, gov, "vCBS", "vTribCBS");
            x.FechaGrupo();
        }
        x.FechaGrupo();
    } else if (xmlNodePtr m = dentro(f, "gIBSCBSMono")) {
        x.AbreGrupo("gIBSCBSMono");
        grupo(c, m, "gMonoPadrao", {"qBCMono", "adRemIBS", "adRemCBS", "vIBSMono", "vCBSMono"});
        grupo(c, m, "gMonoReten", {"qBCMonoReten", "adRemIBSReten", "vIBSMonoReten", "adRemCBSReten", "vCBSMonoReten"});
        grupo(c, m, "gMonoRet", {"qBCMonoRet", "adRemIBSRet", "vIBSMonoRet", "adRemCBSRet", "vCBSMonoRet"});
        grupo(c, m, "gMonoDif", {"pDifIBS", "vIBSMonoDif", "pDifCBS", "vCBSMonoDif"});
        copias(c, m, {"vTotIBSMonoItem", "vTotCBSMonoItem"});
        x.FechaGrupo();
    } else if (dentro(f, "gTransfCred")) {
        grupo(c, f, "gTransfCred", {"vIBS", "vCBS"});
    } else {
        grupo(c, f, "gAjusteCompet", {"competApur", "vIBS", "vCBS"});
    }
    grupo(c, f, "gEstornoCred", {"vIBSEstCred", "vCBSEstCred"});
    // Again one of two.
    if (xmlNodePtr p = dentro(f, "gCredPresOper")) {
        x.AbreGrupo("gCredPresOper");
        copias(c, p, {"vBCCredPres", "cCredPres"});
        creditoPresumido(c, p, "gIBSCredPres");
        creditoPresumido(c, p, "gCBSCredPres");
        x.FechaGrupo();
    } else {
        grupo(c, f, "gCredPresIBSZFM", {"competApur", "tpCredPresIBSZFM", "vCredPresIBSZFM"});
    }
    x.FechaGrupo();
}

}  // namespace conversao_envio
