// The totals of the document, taken from the input (not computed).
#include "foundation/createxml.h"
#include "nfe/conversao_envio.h"

namespace conversao_envio {

namespace {

void grupoTotal(Contexto& c, xmlNodePtr f, const char* nome, std::initializer_list<const char*> campos) {
    if (!f) return;
    c.x->AbreGrupo(nome);
    copias(c, f, campos);
    c.x->FechaGrupo();
}

}  // namespace

void total(Contexto& c) {
    createxml& x = *c.x;
    x.AbreGrupo("total");
    xmlNodePtr icms = consulta(c, "//Envio/total/ICMStot");
    if (icms) {
        x.AbreGrupo("ICMSTot");
        const char* antes[][2] = {{"vBC_ttlnfe", "vBC"},       {"vICMS_ttlnfe", "vICMS"}, {"vICMSDeson_ttlnfe", "vICMSDeson"},
                                  {"vFCP_ttlnfe", "vFCP"},     {"vBCST_ttlnfe", "vBCST"}, {"vST_ttlnfe", "vST"},
                                  {"vFCPST_ttlnfe", "vFCPST"}, {"vFCPSTRet_ttlnfe", "vFCPSTRet"}};
        for (auto& p : antes) total(c, icms, p[0], p[1]);
        for (const char* n : {"qBCMono", "vICMSMono", "qBCMonoReten", "vICMSMonoReten", "qBCMonoRet", "vICMSMonoRet"})
            valor(c, icms, (std::string(n) + "_ttlnfe").c_str(), n);
        for (const char* n : {"vProd", "vFrete", "vSeg", "vDesc", "vII", "vIPI", "vIPIDevol", "vPIS", "vCOFINS"})
            total(c, icms, (std::string(n) + "_ttlnfe").c_str(), n);
        total(c, icms, "vOutro", "vOutro");
        total(c, icms, "vNF", "vNF");
        total(c, icms, "vTotTrib_ttlnfe", "vTotTrib");
        x.FechaGrupo();
    }
    if (xmlNodePtr iss = consulta(c, "//Envio/total/ISSQNtot")) {
        x.AbreGrupo("ISSQNtot");
        // These totals are optional and the schema refuses a zero: a missing
        // one stays out.
        valor(c, iss, "vServ");
        valor(c, iss, "vBC_ttlnfe_iss", "vBC");
        valor(c, iss, "vISS");
        valor(c, iss, "vPIS_servttlnfe", "vPIS");
        valor(c, iss, "vCOFINS_servttlnfe", "vCOFINS");
        copia(c, iss, "dCompet");
        copia(c, iss, "vDeducao_servttlnfe", "vDeducao");
        copia(c, iss, "vOutro_servttlnfe", "vOutro");
        copia(c, iss, "vDescIncond_servttlnfe", "vDescIncond");
        copia(c, iss, "vDescCond_servttlnfe", "vDescCond");
        copia(c, iss, "vISSRet_servttlnfe", "vISSRet");
        copia(c, iss, "cRegTrib");
        x.FechaGrupo();
    }
    if (c.rtc) {
        grupoTotal(c, consulta(c, "//Envio/total/ISTot"), "ISTot", {"vIS"});
        if (xmlNodePtr ibs = consulta(c, "//Envio/total/IBSCBSTot")) {
            x.AbreGrupo("IBSCBSTot");
            copia(c, ibs, "vBCIBSCBS");
            if (xmlNodePtr g = filhoDireto(ibs, "gIBS")) {
                x.AbreGrupo("gIBS");
                grupoTotal(c, filhoDireto(g, "gIBSUF"), "gIBSUF", {"vDif", "vDevTrib", "vIBSUF"});
                grupoTotal(c, filhoDireto(g, "gIBSMun"), "gIBSMun", {"vDif", "vDevTrib", "vIBSMun"});
                copias(c, g, {"vIBS", "vCredPres", "vCredPresCondSus"});
                x.FechaGrupo();
            }
            grupoTotal(c, filhoDireto(ibs, "gCBS"), "gCBS", {"vDif", "vDevTrib", "vCBS", "vCredPres", "vCredPresCondSus"});
            grupoTotal(c, filhoDireto(ibs, "gMono"), "gMono",
                       {"vIBSMono", "vCBSMono", "vIBSMonoReten", "vCBSMonoReten", "vIBSMonoRet", "vCBSMonoRet"});
            grupoTotal(c, filhoDireto(ibs, "gEstornoCred"), "gEstornoCred", {"vIBSEstCred", "vCBSEstCred"});
            x.FechaGrupo();
        }
        if (icms) copia(c, icms, "vNFIBScbsIS", "vNFTot");
    }
    x.FechaGrupo();
}

}  // namespace conversao_envio
