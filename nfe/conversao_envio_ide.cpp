// Identification, issuer, recipient, pick-up and delivery places and the
// persons authorised to download the XML.
#include <stdlib.h>
#include <string.h>

#include "foundation/createxml.h"
#include "nfe/conversao_envio.h"

namespace conversao_envio {

namespace {

bool achado(xmlNodePtr fonte, const char* nome) { return busca(fonte, nome) != nullptr; }

bool soDigitos(const std::string& t, size_t n) {
    if (t.size() != n) return false;
    for (char ch : t)
        if (ch < '0' || ch > '9') return false;
    return true;
}

// One referenced document; its kind follows the fields the item holds.
void nfref(Contexto& c, xmlNodePtr item) {
    std::string t;
    const char* tipo = nullptr;
    if (textoDe(item, "refNFe", &t) && !t.empty()) tipo = "refNFe";
    else if (textoDe(item, "RefCte", &t) && !t.empty()) tipo = "refCTe";
    else if (achado(item, "mod_refECF") || achado(item, "nECF_refECF") || achado(item, "nCOO_refECF")) tipo = "refECF";
    else if (achado(item, "IE_refNFP") || achado(item, "CPF")) tipo = "refNFP";
    else if (achado(item, "cUF_refNFE") || achado(item, "AAMM") || achado(item, "nNF_refNFE") || achado(item, "CNPJ"))
        tipo = "refNF";
    if (!tipo) return;   // nothing to refer to: an empty NFref is refused
    c.x->AbreGrupo("NFref");
    if (strcmp(tipo, "refNFe") == 0) {
        copia(c, item, "refNFe");
    } else if (strcmp(tipo, "refCTe") == 0) {
        copia(c, item, "RefCte", "refCTe");
    } else if (strcmp(tipo, "refECF") == 0) {
        c.x->AbreGrupo("refECF");
        copia(c, item, "mod_refECF", "mod");
        copia(c, item, "nECF_refECF", "nECF");
        copia(c, item, "nCOO_refECF", "nCOO");
        c.x->FechaGrupo();
    } else {
        bool produtor = strcmp(tipo, "refNFP") == 0;
        c.x->AbreGrupo(tipo);
        copia(c, item, "cUF_refNFE", "cUF");
        copia(c, item, "AAMM");
        if (achado(item, "CNPJ") || !produtor) copia(c, item, "CNPJ");
        else copia(c, item, "CPF");
        if (produtor) copia(c, item, "IE_refNFP", "IE");
        copia(c, item, "mod_refNFE", "mod");
        copia(c, item, "serie_refNFE", "serie");
        copia(c, item, "nNF_refNFE", "nNF");
        c.x->FechaGrupo();
    }
    c.x->FechaGrupo();
}

// Both rules pick a printing format the model accepts.
std::string tpImp(Contexto& c, xmlNodePtr ide) {
    std::string t;
    bool achou = textoDe(ide, "tpImp", &t);
    int n = achou && !t.empty() ? atoi(t.c_str()) : -1;
    if (c.nfce) return (n == 4 || n == 5) ? t : "4";
    return (n >= 1 && n <= 3) ? t : "1";
}

}  // namespace

void ide(Contexto& c) {
    xmlNodePtr ide = consulta(c, "//ide");
    createxml& x = *c.x;
    x.AbreGrupo("ide");
    if (c.sobrepoeUF) x.ElementoTexto("cUF", c.uf.c_str());
    else copia(c, ide, "cUF");
    copiaPadrao(c, ide, "cNF", "cNF", "");
    copia(c, ide, "natOp");
    if (c.nfce) x.Elemento("mod", "65");
    else if (c.nfe) x.Elemento("mod", "55");
    copiaPadrao(c, ide, "serie", "serie", "1");
    copiaPadrao(c, ide, "nNF", "nNF", "1");
    std::string dhEmi, fuso;
    bool temDh = textoDe(ide, "dhEmi", &dhEmi), temFuso = textoDe(ide, "fusoHorario", &fuso);
    if (temDh && temFuso && dhEmi.size() + fuso.size() > 24) x.ElementoTexto("dhEmi", (dhEmi + fuso).c_str());
    else x.Elemento("dhEmi", "");
    copia(c, ide, "dhSaiEnt");
    if (c.rtc) copia(c, ide, "dPrevEntrega");
    copia(c, ide, "tpNf", "tpNF");
    copia(c, ide, "idDest");
    copia(c, ide, "cMunFg", "cMunFG");
    if (c.rtc) copia(c, ide, "cMunFgIBS", "cMunFGIBS");
    x.ElementoTexto("tpImp", tpImp(c, ide).c_str());
    x.ElementoFormato("tpEmis", "%d", c.tipoEmissao);
    x.Elemento("cDV", "0");
    copia(c, ide, "tpAmb");
    copia(c, ide, "finNFe");
    if (c.rtc) {
        copia(c, ide, "tpNFDebito");
        copia(c, ide, "tpNFCredito");
    }
    copia(c, ide, "indFinal");
    // An NFC-e is a sale in person or a home delivery; an NF-e keeps what the
    // host declared (an internet sale is not a sale in person).
    std::string ind;
    bool temInd = textoDe(ide, "indPres", &ind);
    int nInd = temInd && !ind.empty() ? atoi(ind.c_str()) : -1;
    if (c.nfce) x.ElementoTexto("indPres", (nInd == 1 || nInd == 4) ? ind.c_str() : "1");
    else x.ElementoTexto("indPres", temInd && !ind.empty() ? ind.c_str() : "1");
    copia(c, ide, "indIntermed");
    x.Elemento("procEmi", "0");
    x.ElementoTexto("verProc", c.verProc.c_str());
    if (ide)
        for (xmlNodePtr item : itens(ide, "NFRef", "NFRefItem")) nfref(c, item);
    if (c.rtc) {
        if (xmlNodePtr g = consulta(c, "//ide/gCompraGov")) {
            x.AbreGrupo("gCompraGov");
            copias(c, g, {"tpEnteGov", "pRedutor", "tpOperGov"});
            x.FechaGrupo();
        }
        if (xmlNodePtr g = consulta(c, "//ide/gPagAntecipado")) {
            x.AbreGrupo("gPagAntecipado");
            copia(c, g, "refNFe");
            x.FechaGrupo();
        }
    }
    x.FechaGrupo();
}

void emit(Contexto& c) {
    xmlNodePtr emit = consulta(c, "//emit");
    createxml& x = *c.x;
    x.AbreGrupo("emit");
    if (achado(emit, "CNPJ_emit")) valor(c, emit, "CNPJ_emit", "CNPJ");
    else if (achado(emit, "CPF_emit")) valor(c, emit, "CPF_emit", "CPF");
    copia(c, emit, "xNome");
    copia(c, emit, "xFant");
    if (xmlNodePtr ender = consulta(c, "//emit/enderEmit")) {
        x.AbreGrupo("enderEmit");
        copias(c, ender, {"xLgr", "nro", "xCpl", "xBairro", "cMun", "xMun", "UF", "CEP", "cPais", "xPais", "fone"});
        x.FechaGrupo();
    }
    copias(c, emit, {"IE", "IEST", "IM", "CNAE", "CRT"});
    x.FechaGrupo();
}

void dest(Contexto& c) {
    xmlNodePtr dest = consulta(c, "//dest");
    if (!dest) return;
    createxml& x = *c.x;
    x.AbreGrupo("dest");
    std::string t;
    if (textoDe(dest, "CNPJ_dest", &t) && t.size() == 14) x.ElementoTexto("CNPJ", t.c_str());
    else if (textoDe(dest, "CPF_dest", &t) && t.size() == 11) x.ElementoTexto("CPF", t.c_str());
    else valor(c, dest, "idEstrangeiro");
    // A buyer's number that is not what the layout takes refuses the
    // document, naming it: dropped, it left a buyer without identification.
    std::string cnpj, cpf;
    textoDe(dest, "CNPJ_dest", &cnpj);
    textoDe(dest, "CPF_dest", &cpf);
    if (!cnpj.empty() && !soDigitos(cnpj, 14))
        recusa(c, 208, "CNPJ_dest " + citado(cnpj) + " deve ter 14 dígitos, sem pontuação");
    else if (cnpj.empty() && !cpf.empty() && !soDigitos(cpf, 11))
        recusa(c, 237, "CPF_dest " + citado(cpf) + " deve ter 11 dígitos, sem pontuação");
    copia(c, dest, "xNome_dest", "xNome");
    xmlNodePtr ender = consulta(c, "//dest/enderDest");
    if (ender && achado(ender, "cMun_dest")) {
        x.AbreGrupo("enderDest");
        copia(c, ender, "xLgr_dest", "xLgr");
        copia(c, ender, "nro_dest", "nro");
        copia(c, ender, "xCpl_dest", "xCpl");
        copia(c, ender, "xBairro_dest", "xBairro");
        valor(c, ender, "cMun_dest", "cMun");
        copia(c, ender, "xMun_dest", "xMun");
        copia(c, ender, "UF_dest", "UF");
        copia(c, ender, "CEP_dest", "CEP");
        copia(c, ender, "cPais_dest", "cPais");
        copia(c, ender, "xPais_dest", "xPais");
        copia(c, ender, "fone_dest", "fone");
        x.FechaGrupo();
    }
    copia(c, dest, "indIEDest");
    copia(c, dest, "IE_dest", "IE");
    copia(c, dest, "ISUF");
    copia(c, dest, "IM_dest", "IM");
    if (ender) copia(c, ender, "xEmail_dest", "email");
    x.FechaGrupo();
}

void retiradaEntrega(Contexto& c) {
    struct {
        const char* grupo;
        const char* consulta;
        const char* sufixo;
    } locais[] = {{"retirada", "//Envio/retirada", "_ret"}, {"entrega", "//Envio/entrega", "_entr"}};
    for (auto& l : locais) {
        xmlNodePtr fonte = consulta(c, l.consulta);
        if (!fonte) continue;
        c.x->AbreGrupo(l.grupo);
        std::string cnpj = std::string("CNPJ") + l.sufixo, cpf = std::string("CPF") + l.sufixo;
        if (achado(fonte, cnpj.c_str())) valor(c, fonte, cnpj.c_str(), "CNPJ");
        else if (achado(fonte, cpf.c_str())) valor(c, fonte, cpf.c_str(), "CPF");
        for (const char* nome : {"xNome", "xLgr", "nro", "xCpl", "xBairro", "cMun", "xMun", "UF", "CEP", "cPais",
                                 "xPais", "fone", "email", "IE"}) {
            std::string origem = std::string(nome) + l.sufixo;
            copia(c, fonte, origem.c_str(), nome);
        }
        c.x->FechaGrupo();
    }
}

void autXML(Contexto& c) {
    for (xmlNodePtr item : itens(c.envio, "autXML", "autXMLItem")) {
        c.x->AbreGrupo("autXML");
        if (achado(item, "CNPJ_aut")) valor(c, item, "CNPJ_aut", "CNPJ");
        else if (achado(item, "CPF_aut")) valor(c, item, "CPF_aut", "CPF");
        c.x->FechaGrupo();
    }
}

}  // namespace conversao_envio
