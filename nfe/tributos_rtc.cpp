// The tax-reform step: the document's data to the tax calculator, and its
// computed IS and IBS/CBS groups back into the document.
#include "nfe/tributos_rtc.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "config/chaves_configuracao.h"
#include "config/configura.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "config/proxy_config.h"
#include "config/tabelas_dados_kovrena.h"
#include "foundation/ambiente.h"
#include "foundation/createxml.h"
#include "foundation/datahora.h"
#include "foundation/digitos.h"
#include "foundation/documento_xml.h"
#include "foundation/log.h"
#include "foundation/texto.h"
#include "foundation/xml.h"
#include "nfe/nfce.h"
#include "transmission/envia_http_new.h"

using nlohmann::json;

// Stands in for a reply that is absent or cannot be read as JSON. Its status is not zero, so
// calcularTributosRTCXML handles it like a problem sent by the calculator, with this detail in
// textoErro.
const char* const RESPOSTA_PADRAO_CALCULADORA =
    "{\"type\":\"about:blank\",\"title\":\"Bad Request\",\"status\":999,"
    "\"detail\":\"Não foi possível comunicar com a calculadora RTC\",\"instance\":\"/api/calculadora/regime-geral\"}";

namespace {

// A value the reply should carry and does not: ends the writer.
struct FaltaValor {
    // Full path of the member, such as "objetos[0].tribCalc.IS.vIS", ready for the error message.
    std::string membro;
};

bool ehElemento(xmlNodePtr n, const char* nome) {
    return n && n->type == XML_ELEMENT_NODE && strcmp((const char*)n->name, nome) == 0;
}

// NULL in gives NULL out, so abaixo(abaixo(item, "imposto"), "IS") needs no test in the middle.
xmlNodePtr abaixo(xmlNodePtr grupo, const char* nome) { return grupo ? xmlProcuraElemento(grupo->children, nome) : nullptr; }

// The returned string is a copy and the C buffer is freed here. Absent and empty elements both
// read as "".
std::string valor(xmlNodePtr grupo, const char* nome) {
    if (!grupo) return "";
    char* v = xmlProcuraElementoValor(grupo->children, nome);
    std::string s = v ? v : "";
    free(v);
    return s;
}

// The member as an object, or NULL (absent or another type).
const json* objeto(const json* pai, const char* nome) {
    // A NULL parent is accepted so that calls can be nested, as grupoTotal does three deep.
    if (!pai || !pai->is_object()) return nullptr;
    auto it = pai->find(nome);
    return it != pai->end() && it->is_object() ? &*it : nullptr;
}

// Returns the JSON node and not its text, so an absent member can be told from an empty string. A
// number such as 12.5 without quotes counts as absent.
const json* texto(const json* pai, const char* nome) {
    if (!pai || !pai->is_object()) return nullptr;
    auto it = pai->find(nome);
    return it != pai->end() && it->is_string() ? &*it : nullptr;
}

// A value XML cannot carry (a control character) is as good as absent: in
// the document it would leave text no parser reads back.
const std::string& exige(const json* pai, const char* nome, const std::string& caminho) {
    const json* t = texto(pai, nome);
    if (!t) throw FaltaValor{caminho + nome};
    // The reference points into the reply itself, so it is good only while that JSON object lives
    // and is not changed.
    const std::string& s = t->get_ref<const std::string&>();
    std::string lido;
    // Only the success of the conversion matters here; the converted text is dropped and the
    // original returned.
    if (!valorParaXML(s.data(), s.size(), lido)) throw FaltaValor{caminho + nome};
    return s;
}

// Accepts an optional sign, digits and one dot: "12", "-0.5", "12." and ".5" pass. Empty text, a
// lone sign, "1,5", "1e3" and texts of 150 characters or more do not.
bool decimal(const std::string& s) {
    size_t i = 0, digitos = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) i++;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++) digitos++;
    if (i < s.size() && s[i] == '.') {
        i++;
        for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++) digitos++;
    }
    return digitos > 0 && i == s.size() && s.size() < 150;
}

// A rate is zero when its decimal value is: "0", "0.0000", never "0.0050".
bool contaComoZero(const json* pai, const char* nome) {
    const json* t = texto(pai, nome);
    // A missing rate is not a zero rate. The group then goes on to the writer, where exige reports
    // the missing member.
    if (!t) return false;
    const std::string& s = t->get_ref<const std::string&>();
    return decimal(s) && bignum(s.c_str()) == bignum(0);
}

// "objetos"[posicao] -> "tribCalc" -> grupo, or NULL.
const json* grupoItem(const json& resposta, int posicao, const char* grupo) {
    if (!resposta.is_object()) return nullptr;
    auto it = resposta.find("objetos");
    // No "objetos" means there is nothing to write, but one that is not a list is a broken reply
    // and throws. A position past the end is again nothing to write.
    if (it == resposta.end()) return nullptr;
    if (!it->is_array()) throw FaltaValor{"objetos"};
    if (posicao < 0 || (size_t)posicao >= it->size()) return nullptr;
    return objeto(objeto(&(*it)[(size_t)posicao], "tribCalc"), grupo);
}

const json* grupoTotal(const json& resposta, const char* grupo) {
    return objeto(objeto(objeto(&resposta, "total"), "tribCalc"), grupo);
}

// Sets each member of origem, in order, as an element of destino.
void copia(xmlNodePtr destino, const json* origem, std::initializer_list<const char*> nomes, const std::string& caminho,
           const char* const* ordem) {
    // Each value is checked just before it is set, so a missing one throws while the earlier ones
    // are already in the tree. The caller then leaves without synchronising the document.
    for (const char* n : nomes) criaGrupoAdicionaConteudo(destino, n, exige(origem, n, caminho).c_str(), ordem);
}

// These tables give the order of the elements inside their groups and end with NULL.
// criaGrupoAdicionaConteudo places a new element before the first existing one that its table
// lists later.
const char* const ORDEM_IS[] = {"CSTIS", "cClassTribIS", "vBCIS", "pIS", "pISEspec", "uTrib", "qTrib", "vIS", nullptr};
const char* const ORDEM_IBSCBS[] = {"CST",          "cClassTrib",    "indDoacao",       "gIBSCBS",
                                   "gIBSCBSMono",  "gTransfCred",   "gAjusteCompet",   "gEstornoCred",
                                   "gCredPresOper", "gCredPresIBSZFM", nullptr};
const char* const ORDEM_GIBSCBS[] = {"vBC",          "gIBSUF",       "gIBSMun",        "vIBS", "gCBS", "gTribRegular",
                                    "gIBSCredPres", "gCBSCredPres", "gTribCompraGov", nullptr};
const char* const ORDEM_UF[] = {"pIBSUF", "gDif", "gDevTrib", "gRed", "vIBSUF", nullptr};
const char* const ORDEM_MUN[] = {"pIBSMun", "gDif", "gDevTrib", "gRed", "vIBSMun", nullptr};
const char* const ORDEM_CBS[] = {"pCBS", "gDif", "gDevTrib", "gRed", "vCBS", nullptr};
const char* const ORDEM_TOTAL[] = {"ICMSTot", "ISSQNtot", "retTrib", "ISTot", "IBSCBSTot", "vNFTot", nullptr};
const char* const ORDEM_IBSCBSTOT[] = {"vBCIBSCBS", "gIBS", "gCBS", "gMono", "gEstornoCred", nullptr};
const char* const ORDEM_GIBS_TOT[] = {"gIBSUF", "gIBSMun", "vIBS", "vCredPres", "vCredPresCondSus", nullptr};

// The gDif, gDevTrib and gRed groups of one of gIBSUF, gIBSMun, gCBS.
void gruposAliquota(xmlNodePtr grupo, const json* origem, const std::string& caminho, const char* const* ordem) {
    // These groups are optional as a whole, but once one is present all its listed members are
    // required.
    if (const json* d = objeto(origem, "gDif")) {
        xmlNodePtr g = criaGrupoAdicionaConteudo(grupo, "gDif", nullptr, ordem);
        copia(g, d, {"pDif", "vDif"}, caminho + "gDif.", nullptr);
    }
    if (const json* d = objeto(origem, "gDevTrib")) {
        xmlNodePtr g = criaGrupoAdicionaConteudo(grupo, "gDevTrib", nullptr, ordem);
        copia(g, d, {"vDevTrib"}, caminho + "gDevTrib.", nullptr);
    }
    const json* r = objeto(origem, "gRed");
    // A reduction of zero is no reduction, so the group is left out. If pRedAliq is missing the
    // test fails and copia throws for it.
    if (r && !contaComoZero(r, "pRedAliq")) {
        xmlNodePtr g = criaGrupoAdicionaConteudo(grupo, "gRed", nullptr, ordem);
        copia(g, r, {"pRedAliq", "pAliqEfet"}, caminho + "gRed.", nullptr);
    }
}

// Turns the exception into the result 1 that the group writers return. The caller may pass NULL
// when it does not want the name.
int falhou(const FaltaValor& f, std::string* faltando) {
    if (faltando) *faltando = f.membro;
    return 1;
}

// Ends with a dot so that the member's name can be added directly: position 0 and "IS" give
// "objetos[0].tribCalc.IS.".
std::string caminhoItem(int posicao, const char* grupo) {
    return "objetos[" + std::to_string(posicao) + "].tribCalc." + grupo + ".";
}

}  // namespace

// The first child element named in seguintes marks the place, and "*" accepts whichever element
// comes first. With no match the new element goes to the end. A NULL texto creates it without
// content.
xmlNodePtr insereNaPosicao(xmlNodePtr pai, const char* nome, const char* texto,
                           std::initializer_list<const char*> seguintes) {
    if (!pai) return nullptr;
    for (xmlNodePtr c = pai->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        for (const char* s : seguintes) {
            if (strcmp(s, "*") == 0 || ehElemento(c, s)) {
                // The parent's namespace is passed on; without it the new element would not belong
                // to the document's vocabulary.
                xmlNodePtr n = xmlNewNode(pai->ns, BAD_CAST nome);
                // xmlNodeAddContent takes raw text, so characters such as & need no escaping
                // beforehand.
                if (texto) xmlNodeAddContent(n, BAD_CAST texto);
                return xmlAddPrevSibling(c, n);
            }
        }
    }
    return nfe_xml::anexa(pai, nome, texto);
}

// Reuses the child if it is found, which keeps a repeated calculation from duplicating groups. A
// NULL value leaves an existing element as it is, so this also serves to fetch or create a group.
xmlNodePtr criaGrupoAdicionaConteudo(xmlNodePtr parent, const char* name, const char* value, const char* const* ordem) {
    if (!parent || !name) return nullptr;
    xmlNodePtr n = xmlProcuraElemento(parent->children, name);
    if (n) {
        if (value) nfe_xml::defineTexto(n, value);
        return n;
    }
    // Remains -1 when there is no table or the name is not in it; the element is then appended.
    int posicao = -1;
    for (int i = 0; ordem && ordem[i]; i++)
        if (strcmp(ordem[i], name) == 0) posicao = i;
    if (posicao >= 0) {
        for (xmlNodePtr c = parent->children; c; c = c->next) {
            if (c->type != XML_ELEMENT_NODE) continue;
            // Adding gRed to a gIBSUF that already has vIBSUF: gRed is at 3 and vIBSUF at 4 in
            // ORDEM_UF, so gRed goes in before it.
            for (int i = posicao + 1; ordem[i]; i++) {
                if (ehElemento(c, ordem[i])) {
                    xmlNodePtr novo = xmlNewNode(parent->ns, BAD_CAST name);
                    xmlNodeAddContent(novo, BAD_CAST(value ? value : ""));
                    return xmlAddPrevSibling(c, novo);
                }
            }
        }
    }
    return nfe_xml::anexa(parent, name, value ? value : "");
}

// Returns 1 only when the reply lacks a value it should carry. A reply without IS, or an item
// without that group, gives 0: the group is filled in, never created here.
int MontaGrupoItemIS(const json& resposta, xmlNodePtr item, int posicao, std::string* faltando) {
    try {
        const json* is = grupoItem(resposta, posicao, "IS");
        if (!is) return 0;
        xmlNodePtr grupo = abaixo(abaixo(item, "imposto"), "IS");
        if (!grupo) return 0;
        copia(grupo, is, {"CSTIS", "cClassTribIS", "vBCIS", "pIS", "pISEspec", "uTrib", "qTrib", "vIS"},
              caminhoItem(posicao, "IS"), ORDEM_IS);
    } catch (const FaltaValor& f) {
        return falhou(f, faltando);
    }
    return 0;
}

// Same results as MontaGrupoItemIS, and it adds the item's base to soma for the totals. The
// document must already have its IBSCBS group; the subgroups are created as needed.
int MontaGrupoItemIBSCBS(const json& resposta, xmlNodePtr item, int posicao, bignum* soma, std::string* faltando) {
    try {
        const json* ibscbs = grupoItem(resposta, posicao, "IBSCBS");
        if (!ibscbs) return 0;
        // May be NULL, and so may the three below it. No rate then counts as zero, and with an
        // IBSCBS group in the item the check of vBC reports the reply as incomplete.
        const json* geral_ = objeto(ibscbs, "gIBSCBS");
        const json* uf = objeto(geral_, "gIBSUF");
        const json* mun = objeto(geral_, "gIBSMun");
        const json* cbs = objeto(geral_, "gCBS");
        // With all three rates at zero nothing is written and the base stays out of the sum. A
        // single rate above zero is enough for all three groups to be written.
        if (contaComoZero(uf, "pIBSUF") && contaComoZero(mun, "pIBSMun") && contaComoZero(cbs, "pCBS")) return 0;
        xmlNodePtr grupo = abaixo(abaixo(item, "imposto"), "IBSCBS");
        if (!grupo) return 0;

        const std::string base = caminhoItem(posicao, "IBSCBS");
        const std::string cg = base + "gIBSCBS.";
        // The base is checked before anything is written: it also goes into the total.
        const std::string& vBC = exige(geral_, "vBC", cg);
        if (!decimal(vBC)) throw FaltaValor{cg + "vBC"};

        xmlNodePtr g = criaGrupoAdicionaConteudo(grupo, "gIBSCBS", nullptr, ORDEM_IBSCBS);
        criaGrupoAdicionaConteudo(g, "vBC", vBC.c_str(), ORDEM_GIBSCBS);

        xmlNodePtr gUF = criaGrupoAdicionaConteudo(g, "gIBSUF", nullptr, ORDEM_GIBSCBS);
        // Rate first, then the optional groups, then the value: this follows ORDEM_UF. A missing
        // gIBSUF arrives as NULL and throws at its first member.
        copia(gUF, uf, {"pIBSUF"}, cg + "gIBSUF.", ORDEM_UF);
        gruposAliquota(gUF, uf, cg + "gIBSUF.", ORDEM_UF);
        copia(gUF, uf, {"vIBSUF"}, cg + "gIBSUF.", ORDEM_UF);

        xmlNodePtr gMun = criaGrupoAdicionaConteudo(g, "gIBSMun", nullptr, ORDEM_GIBSCBS);
        copia(gMun, mun, {"pIBSMun"}, cg + "gIBSMun.", ORDEM_MUN);
        gruposAliquota(gMun, mun, cg + "gIBSMun.", ORDEM_MUN);
        copia(gMun, mun, {"vIBSMun"}, cg + "gIBSMun.", ORDEM_MUN);

        // Unlike the values around it, vIBS may be absent; when it is a string it still has to
        // pass exige.
        if (texto(geral_, "vIBS"))
            criaGrupoAdicionaConteudo(g, "vIBS", exige(geral_, "vIBS", cg).c_str(), ORDEM_GIBSCBS);

        xmlNodePtr gCBS = criaGrupoAdicionaConteudo(g, "gCBS", nullptr, ORDEM_GIBSCBS);
        copia(gCBS, cbs, {"pCBS"}, cg + "gCBS.", ORDEM_CBS);
        gruposAliquota(gCBS, cbs, cg + "gCBS.", ORDEM_CBS);
        // The amount closes gCBS, as in the two IBS groups, and is required even when pCBS is
        // zero.
        copia(gCBS, cbs, {"vCBS"}, cg + "gCBS.", ORDEM_CBS);

        // From here on the groups are optional, but a group that appears must bring all the
        // members listed for it.
        if (const json* r = objeto(geral_, "gTribRegular")) {
            xmlNodePtr x = criaGrupoAdicionaConteudo(g, "gTribRegular", nullptr, ORDEM_GIBSCBS);
            copia(x,
                  r, {"CSTReg", "cClassTribReg", "pAliqEfetRegIBSUF", "vTribRegIBSUF", "pAliqEfetRegIBSMun",
                      "vTribRegIBSMun", "pAliqEfetRegCBS", "vTribRegCBS"},
                  cg + "gTribRegular.", nullptr);
        }
        // The official 1.30 layout has no place for these two inside gIBSCBS.
        for (const char* nome : {"gIBSCredPres", "gCBSCredPres"}) {
            if (const json* r = objeto(geral_, nome)) {
                xmlNodePtr x = criaGrupoAdicionaConteudo(g, nome, nullptr, ORDEM_GIBSCBS);
                copia(x, r, {"cCredPres", "pCredPres", "vCredPres", "vCredPresCondSus"}, cg + nome + ".", nullptr);
            }
        }
        if (const json* r = objeto(geral_, "gTribCompraGov")) {
            xmlNodePtr x = criaGrupoAdicionaConteudo(g, "gTribCompraGov", nullptr, ORDEM_GIBSCBS);
            copia(x, r, {"pAliqIBSUF", "vTribIBSUF", "pAliqIBSMun", "vTribIBSMun", "pAliqCBS", "vTribCBS"},
                  cg + "gTribCompraGov.", nullptr);
        }
        // This group and the next two hang from IBSCBS itself, not from gIBSCBS, hence the other
        // parent, order table and path prefix.
        if (const json* r = objeto(ibscbs, "gIBSCBSMono")) {
            xmlNodePtr x = criaGrupoAdicionaConteudo(grupo, "gIBSCBSMono", nullptr, ORDEM_IBSCBS);
            copia(x, r, {"qBCMono",      "adRemIBS",      "adRemCBS",        "vIBSMono",        "vCBSMono",
                         "qBCMonoReten", "adRemIBSReten", "vIBSMonoReten",   "adRemCBSReten",   "vCBSMonoReten",
                         "qBCMonoRet",   "adRemIBSRet",   "vIBSMonoRet",     "adRemCBSRet",     "vCBSMonoRet",
                         "pDifIBS",      "vIBSMonoDif",   "pDifCBS",         "vCBSMonoDif",     "vTotIBSMonoItem",
                         "vTotCBSMonoItem"},
                  base + "gIBSCBSMono.", nullptr);
        }
        if (const json* r = objeto(ibscbs, "gTransfCred")) {
            xmlNodePtr x = criaGrupoAdicionaConteudo(grupo, "gTransfCred", nullptr, ORDEM_IBSCBS);
            copia(x, r, {"vIBS", "vCBS"}, base + "gTransfCred.", nullptr);
        }
        if (const json* r = objeto(ibscbs, "gCredPresIBSZFM")) {
            xmlNodePtr x = criaGrupoAdicionaConteudo(grupo, "gCredPresIBSZFM", nullptr, ORDEM_IBSCBS);
            copia(x, r, {"tpCredPresIBSZFM", "vCredPresIBSZFM"}, base + "gCredPresIBSZFM.", nullptr);
        }
        // Left for last, so an item that failed halfway does not enter the sum. decimal has
        // already approved the text being converted.
        if (soma) *soma += bignum(vBC.c_str());
    } catch (const FaltaValor& f) {
        return falhou(f, faltando);
    }
    return 0;
}

// Creates ISTot if needed, unlike the item writer, which requires its group to exist. Without
// ISTot in the reply, or without a total element, it does nothing.
int MontaGrupoTotalIS(const json& resposta, xmlNodePtr total, std::string* faltando) {
    try {
        const json* is = grupoTotal(resposta, "ISTot");
        if (!is || !total) return 0;
        xmlNodePtr g = criaGrupoAdicionaConteudo(total, "ISTot", nullptr, ORDEM_TOTAL);
        copia(g, is, {"vIS"}, "total.tribCalc.ISTot.", nullptr);
    } catch (const FaltaValor& f) {
        return falhou(f, faltando);
    }
    return 0;
}

// Needs soma complete, so it runs after all the items.
int MontaGrupoTotalIBSCBS(const json& resposta, xmlNodePtr total, bignum soma, std::string* faltando) {
    try {
        const json* t = grupoTotal(resposta, "IBSCBSTot");
        if (!t || !total) return 0;
        const std::string c = "total.tribCalc.IBSCBSTot.";
        xmlNodePtr g = criaGrupoAdicionaConteudo(total, "IBSCBSTot", nullptr, ORDEM_TOTAL);
        // The base comes from the items actually written and not from the reply, so it agrees with
        // the vBC values in the document. Items skipped for zero rates are not in it.
        criaGrupoAdicionaConteudo(g, "vBCIBSCBS", soma.ToStr(1, 2, 0, '.'), ORDEM_IBSCBSTOT);
        const json* ibs = objeto(t, "gIBS");
        xmlNodePtr gIBS = criaGrupoAdicionaConteudo(g, "gIBS", nullptr, ORDEM_IBSCBSTOT);
        // The state and city groups are created before vIBS and the credits, matching
        // ORDEM_GIBS_TOT. If the reply has no gIBS, the first copia throws with the path of the
        // missing value.
        xmlNodePtr uf = criaGrupoAdicionaConteudo(gIBS, "gIBSUF", nullptr, ORDEM_GIBS_TOT);
        copia(uf, objeto(ibs, "gIBSUF"), {"vDif", "vDevTrib", "vIBSUF"}, c + "gIBS.gIBSUF.", nullptr);
        xmlNodePtr mun = criaGrupoAdicionaConteudo(gIBS, "gIBSMun", nullptr, ORDEM_GIBS_TOT);
        copia(mun, objeto(ibs, "gIBSMun"), {"vDif", "vDevTrib", "vIBSMun"}, c + "gIBS.gIBSMun.", nullptr);
        copia(gIBS, ibs, {"vIBS", "vCredPres", "vCredPresCondSus"}, c + "gIBS.", ORDEM_GIBS_TOT);
        xmlNodePtr gCBS = criaGrupoAdicionaConteudo(g, "gCBS", nullptr, ORDEM_IBSCBSTOT);
        copia(gCBS, objeto(t, "gCBS"), {"vDif", "vDevTrib", "vCBS", "vCredPres", "vCredPresCondSus"}, c + "gCBS.",
              nullptr);
    } catch (const FaltaValor& f) {
        return falhou(f, faltando);
    }
    return 0;
}

// True means the calculation failed, with the reason in textoErro. False means it succeeded or did
// not apply: the reform is not in force for the company, or no calculator address is configured.
// The request is built from the items, and the reply is matched back to them by position.
bool NFCe::calcularTributosRTCXML(DocumentoXML* documento) {
    Empresa* empresa = geral.empresa;
    if (!empresa || !empresa->isVigenciaAtivaRTCNFCe()) return false;
    Configura* cfg = geral.configuracao;
    char* url = valorChaveTexto(cfg, "URL_API_CALCULADORA");
    // The address is a buffer owned here, so the exits from this point until the request is done
    // free it.
    if (!url || !*url) {
        free(url);
        return false;
    }
    if (!documento || !documento->docXML()) {
        free(url);
        snprintf(textoErro, sizeof(textoErro), "%s", "Documento ausente para a calculadora RTC");
        return true;
    }

    xmlNodePtr ide = documento->xpathNodo("//*[local-name()='ide']");
    std::string dhEmi = valor(ide, "dhEmi");
    std::string cMunFG = valor(ide, "cMunFG"), cUF = valor(ide, "cUF");
    // The issue time the build stamps, at the state's offset.
    if (dhEmi.empty()) dhEmi = nfe_xml::carimboDataHoraUF(cUF);

    json requisicao = json::object();
    requisicao["dataHoraEmissao"] = dhEmi;
    requisicao["id"] = "";
    // An empty or non-numeric cMunFG becomes 0.
    requisicao["municipio"] = (long long)strtoll(cMunFG.c_str(), nullptr, 10);
    requisicao["uf"] = uf_cod2sigla(atoi(cUF.c_str()));
    requisicao["versao"] = "0.0.1";
    json itens = json::array();
    // Sent counting from 1, while the reply's list is read from 0: the item numbered 1 takes its
    // values from "objetos"[0]. The reply must therefore keep the order of the request.
    int numero = 0;
    xmlNodePtr primeiro = documento->xpathNodo("//*[local-name()='det']");
    for (xmlNodePtr det = primeiro; det; det = det->next) {
        if (det->type != XML_ELEMENT_NODE) continue;
        if (!ehElemento(det, "det")) break;
        json i = json::object();
        xmlNodePtr imposto = abaixo(det, "imposto");
        xmlNodePtr is = abaixo(imposto, "IS");
        xmlNodePtr ibscbs = abaixo(imposto, "IBSCBS");
        // Amounts go as the text found in the document, with no conversion that could change their
        // decimals.
        i["baseCalculo"] = valor(det, "vProd");
        i["cClassTrib"] = valor(ibscbs, "cClassTrib");
        i["cst"] = valor(ibscbs, "CST");
        std::string cstIS = valor(is, "CSTIS"), classeIS = valor(is, "cClassTribIS");
        // The selective tax is sent only when both its code and its class are filled in; otherwise
        // the member is left out altogether.
        if (!cstIS.empty() && !classeIS.empty()) {
            i["impostoSeletivo"] = {{"baseCalculo", valor(is, "vBCIS")}, {"cClassTrib", classeIS},
                                    {"cst", cstIS},                       {"impostoInformado", valor(is, "pIS")},
                                    {"quantidade", valor(is, "qTrib")},   {"unidade", valor(is, "uTrib")}};
        }
        i["ncm"] = valor(det, "NCM");
        i["numero"] = ++numero;
        i["quantidade"] = valor(det, "qCom");
        i["unidade"] = valor(det, "uCom");
        itens.push_back(std::move(i));
    }
    requisicao["itens"] = std::move(itens);
    // With the replace handler, invalid UTF-8 in the document becomes a replacement character; the
    // default handler would throw. The -1 keeps the body on one line.
    std::string corpo = requisicao.dump(-1, ' ', false, json::error_handler_t::replace);

    char* resposta = nullptr;
    int tamanho = 0;
    long statusHTTP = 0;
    {
        proxy_config proxy;
        char* grupo = cfg->BuscaConfiguracaoGrupo("PROXY", false);
        if (grupo) {
            proxy.configura(grupo);
            free(grupo);
        }
        EnviaHTTPNew cliente;
        cliente.setUrl(url, "/calculadora/regime-geral");
        if (proxy.habilitado) cliente.setProxy(proxy.host, proxy.porta, proxy.usuario, proxy.senha, proxy.dominio);
        cliente.setNumeroTentativas(3);
        // A result other than zero means there was no exchange to interpret, so the client's own
        // code goes into the message.
        if (cliente.PostJson(nullptr, nullptr, corpo.c_str(), corpo.size(), &resposta, &tamanho) != 0) {
            Logger.loga(Log::APP, Log::ERRO, 0, "NFCe::calcularTributosRTCXML - Erro ao comunicar com a calculadora (%s) - %d",
                        cliente.getUrl() ? cliente.getUrl() : "", cliente.codigoRetornoCurl);
            snprintf(textoErro, sizeof(textoErro), "%d - Não foi possível comunicar com a calculadora RTC",
                     cliente.codigoRetornoCurl);
            free(url);
            return true;
        }
        // Must be read inside the block, because the client is destroyed at its end.
        statusHTTP = cliente.getStatusHTTP();
    }
    free(url);
    Logger.loga(Log::APP, Log::INFO, 2, "NFCe::calcularTributosRTCXML - resp=(%d)[%s]", tamanho, resposta ? resposta : "");

    json r;
    if (!resposta || !leJSONExterno(resposta, r)) {
        r = json::parse(RESPOSTA_PADRAO_CALCULADORA);
        statusHTTP = 200;   // the built-in problem speaks for the reply
    }
    free(resposta);

    int status = 0;
    bool temStatus = false;
    std::string detalhe;
    if (r.is_object()) {
        auto s = r.find("status");
        if (s != r.end() && s->is_number_integer()) {
            long long v = s->get<long long>();
            // Limits the value before narrowing it to int. A plain cast could turn 4294967296 into
            // 0, which would pass as no error.
            status = v < -2147483647LL ? -2147483647 : v > 2147483647LL ? 2147483647 : (int)v;
            temStatus = true;
            std::string partes[4];
            const char* nomes[4] = {"type", "title", "detail", "instance"};
            for (int i = 0; i < 4; i++)
                if (const json* t = texto(&r, nomes[i])) partes[i] = t->get_ref<const std::string&>();
            detalhe = partes[2];
            Logger.loga(Log::APP, Log::ERRO, 0,
                        "NFCe::calcularTributosRTCXML - status=%d type=[%s] title=[%s] detail=[%s] instance=[%s]", status,
                        partes[0].c_str(), partes[1].c_str(), partes[2].c_str(), partes[3].c_str());
            snprintf(textoErro, sizeof(textoErro), "%d - %s", status, detalhe.c_str());
        } else if (const json* t = texto(&r, "detail")) {
            detalhe = t->get_ref<const std::string&>();
        }
    }
    // A reply without a status, or with status 0, goes on to the HTTP check.
    if (temStatus && status != 0) {
        Logger.loga(Log::APP, Log::INFO, 2, "NFCe::calcularTributosRTCXML - Saindo por status");
        return true;
    }
    // An HTTP error is no computation, whatever its body lacks.
    if (statusHTTP < 200 || statusHTTP > 299) {
        // The calculator's own detail is preferred; the fixed text is used when it sent none.
        if (detalhe.empty()) detalhe = "Erro HTTP da calculadora RTC";
        Logger.loga(Log::APP, Log::ERRO, 0, "NFCe::calcularTributosRTCXML - HTTP %ld", statusHTTP);
        snprintf(textoErro, sizeof(textoErro), "%ld - %s", statusHTTP, detalhe.c_str());
        return true;
    }

    bignum soma(0);
    std::string faltando;
    int posicao = 0;
    bool falta = false;
    // Repeats the walk that built the request, with the same tests for white space and other
    // elements, so that posicao stays in step with the numbers sent.
    for (xmlNodePtr det = primeiro; det && !falta; det = det->next) {
        if (det->type != XML_ELEMENT_NODE) continue;
        if (!ehElemento(det, "det")) break;
        // The || stops at the first failure: if IS lacks a value, IBS/CBS is not attempted and
        // faltando keeps the first missing name.
        falta = MontaGrupoItemIS(r, det, posicao, &faltando) || MontaGrupoItemIBSCBS(r, det, posicao, &soma, &faltando);
        posicao++;
    }
    xmlNodePtr total = documento->xpathNodo("//*[local-name()='total']");
    // The totals are written only when all the items went through, since soma would otherwise be
    // partial.
    if (!falta) falta = MontaGrupoTotalIS(r, total, &faltando) || MontaGrupoTotalIBSCBS(r, total, soma, &faltando);
    // Leaves before sincroniza, so groups half written in the tree are not carried over to the
    // document's text by this method.
    if (falta) {
        Logger.loga(Log::APP, Log::ERRO, 0, "NFCe::calcularTributosRTCXML - resposta sem o valor %s", faltando.c_str());
        snprintf(textoErro, sizeof(textoErro), "999 - Resposta da calculadora RTC sem o valor %s", faltando.c_str());
        return true;
    }
    // The text must be rebuilt before the debug copy is taken from it, or the copy would lack the
    // new groups.
    documento->sincroniza();
    nfe_xml::gravaCopiaDepuracao("ultimoDocConvertido2NFCe.xml", documento->dados());
    return false;
}
