// Transport, billing, payment, intermediary, additional information and
// technical responsible.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "foundation/createxml.h"
#include "nfe/conversao_envio.h"

namespace conversao_envio {

namespace {

// Text of an XPath query of the whole input, written only when it matches.
void escreveConsulta(Contexto& c, const char* destino, const char* caminho) {
    std::string t;
    if (consultaTexto(c, caminho, &t)) c.x->ElementoTexto(destino, t.c_str());
}

// The schema's limit of infCpl, cut on a character boundary.
const size_t MAXIMO_INFCPL = 5000;

}  // namespace

void transp(Contexto& c) {
    xmlNodePtr t = consulta(c, "//Envio/transp");
    if (!t) return;
    createxml& x = *c.x;
    x.AbreGrupo("transp");
    copia(c, t, "modFrete");
    if (xmlNodePtr f = busca(t, "transporta")) {
        x.AbreGrupo("transporta");
        copia(c, f, "CNPJ_transp", "CNPJ");
        copia(c, f, "CPF_transp", "CPF");
        copia(c, f, "xNome_transp", "xNome");
        copia(c, f, "IE_transp", "IE");
        copia(c, f, "xEnder");
        copia(c, f, "xMun_transp", "xMun");
        copia(c, f, "UF_transp", "UF");
        x.FechaGrupo();
    }
    if (xmlNodePtr f = busca(t, "retTransp")) {
        x.AbreGrupo("retTransp");
        copia(c, f, "vServ_transp", "vServ");
        copias(c, f, {"vBCRet", "pICMSRet", "vICMSRet"});
        copia(c, f, "CFOP_transp", "CFOP");
        copia(c, f, "cMunFG_transp", "cMunFG");
        x.FechaGrupo();
    }
    if (xmlNodePtr f = busca(t, "veicTransp")) {
        x.AbreGrupo("veicTransp");
        copia(c, f, "placa");
        copia(c, f, "UF_veictransp", "UF");
        copia(c, f, "RNTC");
        x.FechaGrupo();
        for (xmlNodePtr r : itens(t, "reboque", "reboqueItem")) {
            x.AbreGrupo("reboque");
            copia(c, r, "placa_rebtransp", "placa");
            copia(c, r, "UF_rebtransp", "UF");
            copia(c, r, "RNTC_rebtransp", "RNTC");
            x.FechaGrupo();
        }
    } else {
        copias(c, t, {"vagao", "balsa"});
    }
    for (xmlNodePtr v : itens(t, "vol", "volItem")) {
        x.AbreGrupo("vol");
        copias(c, v, {"qVol", "esp", "marca", "nVol"});
        copia(c, v, "pesoL_transp", "pesoL");
        copia(c, v, "pesoB_transp", "pesoB");
        for (xmlNodePtr l : itens(v, "lacres", "lacresItem")) {
            x.AbreGrupo("lacres");
            copia(c, l, "nLacre");
            x.FechaGrupo();
        }
        x.FechaGrupo();
    }
    x.FechaGrupo();
}

void cobr(Contexto& c) {
    xmlNodePtr f = consulta(c, "//Envio/cobr");
    if (!f) return;
    createxml& x = *c.x;
    x.AbreGrupo("cobr");
    if (xmlNodePtr fat = busca(f, "fat")) {
        x.AbreGrupo("fat");
        copias(c, fat, {"nFat", "vOrig"});
        copia(c, fat, "vDesc_cob", "vDesc");
        copia(c, fat, "vLiq");
        x.FechaGrupo();
    }
    x.FechaGrupo();
}

void pag(Contexto& c) {
    xmlNodePtr p = consulta(c, "//Envio/pag");
    if (!p) return;
    createxml& x = *c.x;
    x.AbreGrupo("pag");
    for (xmlNodePtr item : filhos(p, "pagItem")) {
        x.AbreGrupo("detPag");
        copia(c, item, "indPag_pag", "indPag");
        copias(c, item, {"tPag", "xPag", "vPag", "dPag", "CNPJPag", "UFPag"});
        if (xmlNodePtr card = filhoDireto(item, "card")) {
            x.AbreGrupo("card");
            copia(c, card, "tipoIntegracao", "tpIntegra");
            copia(c, card, "CNPJ_card", "CNPJ");
            copias(c, card, {"tBand", "cAut", "CNPJReceb", "idTermPag"});
            x.FechaGrupo();
        }
        x.FechaGrupo();
    }
    escreveConsulta(c, "vTroco", "//vTroco");
    x.FechaGrupo();
}

void infIntermed(Contexto& c) {
    std::string ind, cnpj;
    if (!consultaTexto(c, "//ide/indIntermed", &ind) || atoi(ind.c_str()) != 1) return;
    if (!consultaTexto(c, "//infIntermed/CNPJ_int", &cnpj) || cnpj.empty()) return;
    c.x->AbreGrupo("infIntermed");
    c.x->ElementoTexto("CNPJ", cnpj.c_str());
    escreveConsulta(c, "idCadIntTran", "//infIntermed/idCadIntTran");
    c.x->FechaGrupo();
}

std::string composicaoInfCpl(Contexto& c) {
    struct {
        const char* prefixo;
        const char* rotulo;
    } rotulos[] = {{"nBico", "Bico"}, {"nBomba", "Bomba"}, {"nTanque", "Tanque"}, {"vEncIni", "Enc. inicial"},
                   {"vEncFim", "Enc. final"}};
    xmlNodePtr adic = consulta(c, "//Envio/infAdic");
    std::string observacoes;
    for (xmlNodePtr item : itens(adic, "obsCont", "obsContItem")) {
        std::string campo, texto;
        if (!textoDe(item, "xCampo", &campo)) continue;
        if (!observacoes.empty()) observacoes += " - ";
        const char* rotulo = campo.c_str();
        for (auto& r : rotulos)
            if (strncmp(campo.c_str(), r.prefixo, strlen(r.prefixo)) == 0) {
                rotulo = r.rotulo;
                break;
            }
        observacoes += rotulo;
        observacoes += ": ";
        if (textoDe(item, "xTexto", &texto)) observacoes += texto;
    }
    std::string complementar;
    consultaTexto(c, "//Envio/infAdic/infCpl", &complementar);
    if (!complementar.empty() && !observacoes.empty()) complementar += "|";
    complementar += observacoes;
    cortaCaracteres(complementar, MAXIMO_INFCPL);
    return complementar;
}

void infAdic(Contexto& c) {
    xmlNodePtr adic = consulta(c, "//Envio/infAdic");
    if (!adic) return;
    createxml& x = *c.x;
    x.AbreGrupo("infAdic");
    escreveConsulta(c, "infAdFisco", "//Envio/infAdic/infAdFisco");
    std::string cpl = composicaoInfCpl(c);
    if (!cpl.empty()) x.ElementoTexto("infCpl", cpl.c_str());
    for (xmlNodePtr item : itens(adic, "obsCont", "obsContItem")) {
        std::string campo;
        if (!textoDe(item, "xCampo", &campo)) continue;
        x.AbreGrupo("obsCont");
        x.Atributo("xCampo", campo.c_str());
        valor(c, item, "xTexto");
        x.FechaGrupo();
    }
    for (xmlNodePtr item : itens(adic, "procRef", "procRefItem")) {
        x.AbreGrupo("procRef");
        for (const char* n : {"nProc", "indProc", "tpAto"}) valor(c, item, n);
        x.FechaGrupo();
    }
    x.FechaGrupo();
}

void infRespTec(Contexto& c) {
    xmlNodePtr f = consulta(c, "//Envio/RespTecnico");
    if (!f || !busca(f, "CNPJ")) return;
    c.x->AbreGrupo("infRespTec");
    valor(c, f, "CNPJ");
    copias(c, f, {"xContato", "email", "fone", "idCSRT", "hashCSRT"});
    c.x->FechaGrupo();
}

}  // namespace conversao_envio
