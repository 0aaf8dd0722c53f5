// The authority's rejection rules checked before a document is sent.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "config/configura.h"
#include "config/estado.h"
#include "foundation/ambiente.h"
#include "foundation/bcd10.h"
#include "foundation/datahora.h"
#include "foundation/documento_xml.h"
#include "nfe/nfce.h"

using namespace nfe_xml;

// Checks a filled document against the rejection rules and stops at the first one broken.
// NFCe::verificaPreenchimento is the way in: it goes through key, series, emission type, date,
// intermediary, issuer, recipient, totals and payments, and hands each failure to regra with a
// code and a text that quotes the value at fault. It needs the Id attribute, so the key must have
// been built before. The totals are left to verificaTotaisNFe, which sums the items in one pass
// and then compares the sums with the totals groups. This table gives the message of a code, and
// its closing entry with code 0 is what ends the search.
const erro_xml_nfce erros_xml_nfce[] = {
    {103, "Rejeição: Data de validade do certificado está expirada"},
    {207, "Rejeição: CNPJ do emitente inválido"},
    {208, "Rejeição: CNPJ do destinatário inválido"},
    {209, "Rejeição: IE do emitente inválida"},
    {212, "Rejeição: Data de emissão NF-e posterior a data de recebimento"},
    {215, "Rejeição: Falha no schema XML"},
    {229, "Rejeição: IE do emitente não informada"},
    {236, "Rejeição: Chave de Acesso com dígito verificador inválido"},
    {237, "Rejeição: CPF do destinatário inválido"},
    {266, "Rejeição: Série utilizada não permitida no Web Service (permitido 1 até 899)"},
    {291, "Rejeição: Certificado Assinatura Data Validade"},
    {297, "Rejeição: Assinatura difere do calculado"},
    {434, "Rejeição: NF-e sem indicativo do intermediador"},
    {435, "Rejeição: NF-e não pode ter o indicativo do intermediador"},
    {436, "Rejeição: Código do meio de pagamento inexistente"},
    {438, "Rejeição: Obrigatória as informações do intermediador da transação para operação por site de terceiros"},
    {439, "Rejeição: Informações do intermediador da transação para operação por site de terceiros preenchido indevidamente"},
    {440, "Rejeição: CNPJ do intermediador da transação inválido"},
    {441, "Rejeição: Descrição do pagamento obrigatória para meio de pagamento 99-outros"},
    {442, "Rejeição: Descrição do pagamento não permitida"},
    {443, "Rejeição: Código da bandeira de cartão de crédito e/ou débito inexistente"},
    {531, "Rejeição: Total da BC ICMS difere do somatório dos itens"},
    {532, "Rejeição: Total do ICMS difere do somatório dos itens"},
    {533, "Rejeição: Total da BC ICMS-ST difere do somatório dos itens"},
    {534, "Rejeição: Total do ICMS-ST difere do somatório dos itens"},
    {535, "Rejeição: Total do Frete difere do somatório dos itens"},
    {536, "Rejeição: Total do Seguro difere do somatório dos itens"},
    {537, "Rejeição: Total do Desconto difere do somatório dos itens"},
    {538, "Rejeição: Total do IPI difere do somatório dos itens"},
    {564, "Rejeição: Total do Produto / Serviço difere do somatório dos itens"},
    {591, "Rejeição: Informado CSOSN para emissor que não é do Simples Nacional (CRT diferente de 1)"},
    {602, "Rejeição: Total do PIS difere do somatório dos itens sujeitos ao ICMS"},
    {603, "Rejeição: Total do COFINS difere do somatório dos itens sujeitos ao ICMS"},
    {604, "Rejeição: Total do vOutro difere do somatório dos itens"},
    {605, "Rejeição: Total do vServ difere do somatório do vProd dos itens sujeitos ao ISSQN"},
    {606, "Rejeição: Total do vBC do ISS difere do somatório dos itens"},
    {607, "Rejeição: Rejeição: Total do ISS difere do somatório dos itens"},
    {608, "Rejeição: Total do PIS difere do somatório dos itens sujeitos ao ISSQN"},
    {609, "Rejeição: Total da COFINS difere do somatório dos itens sujeitos ao ISSQN"},
    {610, "Rejeição: Total da NF difere do somatório dos Valores compõe o valor Total da NF"},
    {685, "Rejeição: Total do Valor Aproximado dos Tributos difere do somatório dos itens"},
    {795, "Rejeição: Total do ICMS desonerado difere do somatório dos itens"},
    {995, "Rejeição: Erro ao salvar sequencial"},
    {999, "Rejeição: Erro não catalogado"},
    {1073, "Rejeição: Total de IS só deve ser informado se existir IS declarado nos itens do DFe"},
    {1075, "Rejeição: Total do Imposto Seletivo difere da soma dos itens"},
    {1076, "Rejeição: Total da BC do IBS e da CBS difere da soma dos itens"},
    {1117, "Rejeição: Total de IS deve ser informado se existir IS declarado nos itens do DFe"},
    {1118, "Rejeição: Total de IBS e CBS só devem ser informados se existir IBS/CBS declarado nos itens do DFe"},
    {1119, "Rejeição: Total de IBS e CBS devem ser informados se existir IBS/CBS declarado nos itens do DFe"},
    {0, ""},
};

// A code that is not in the table stops at the closing entry and gives an empty string, never
// null. The text belongs to the table and must not be freed.
const char* mensagemTabelaNFCe(int codigo) {
    int i = 0;
    for (; erros_xml_nfce[i].codigo != 0; i++)
        if (erros_xml_nfce[i].codigo == codigo) break;
    return erros_xml_nfce[i].mensagem;
}

// Returns 1 for a good number, -3 for a wrong length or a character that is not a digit, -1 for
// all zeros or a wrong first check digit, and -2 for a wrong second one. Callers must compare with
// 1, because the failures are also non-zero.
int valida_cnpj(char* cnpj) {
    if (!cnpj || strlen(cnpj) != 14) return -3;
    bool zeros = true;
    for (int i = 0; i < 14; i++) {
        if (cnpj[i] < '0' || cnpj[i] > '9') return -3;
        if (cnpj[i] != '0') zeros = false;
    }
    // All zeros would satisfy both check digits, since each sum is 0, so they are refused here.
    if (zeros) return -1;
    // These weights are 11 minus the usual descending ones, so the remainder is the check digit
    // itself with no subtraction. For 112223330001 the sum is 96 and 96 % 11 = 8, the thirteenth
    // digit.
    static const int pesos1[12] = {6, 7, 8, 9, 2, 3, 4, 5, 6, 7, 8, 9};
    static const int pesos2[13] = {5, 6, 7, 8, 9, 2, 3, 4, 5, 6, 7, 8, 9};
    int soma = 0;
    for (int i = 0; i < 12; i++) soma += (cnpj[i] - '0') * pesos1[i];
    int dv = soma % 11;
    if (dv == 10) dv = 0;
    if (dv != cnpj[12] - '0') return -1;
    soma = 0;
    // The first check digit takes part with weight 9. Continuing with 1122233300018, the sum is
    // 166 and 166 % 11 = 1, the last digit. A remainder of 10 counts as 0 in both rounds.
    for (int i = 0; i < 13; i++) soma += (cnpj[i] - '0') * pesos2[i];
    dv = soma % 11;
    if (dv == 10) dv = 0;
    if (dv != cnpj[13] - '0') return -2;
    return 1;
}

// Returns 0 for a good number and a negative value otherwise, unlike valida_cnpj, whose success is
// 1. The first eleven characters are the ones judged.
int valida_cpf(char* cpf) {
    if (!cpf || strnlen(cpf, 11) < 11) return -3;
    int d[11];
    for (int i = 0; i < 11; i++) d[i] = cpf[i] - '0';
    int soma = 0;
    // Weights run from 10 down to 2. For 111444777 the sum is 162, the remainder 8 and the digit
    // 11 - 8 = 3.
    for (int i = 0; i < 9; i++) soma += d[i] * (10 - i);
    int r = soma % 11;
    if ((r > 1 ? 11 - r : 0) != d[9]) return -1;
    soma = 0;
    // The same with weights 11 down to 2, now including the first check digit: 1114447773 sums to
    // 204, the remainder is 6 and the digit 5.
    for (int i = 0; i < 10; i++) soma += d[i] * (11 - i);
    r = soma % 11;
    if ((r > 1 ? 11 - r : 0) != d[10]) return -2;
    return 0;
}

int valida_ie(char*, char*) { return 1; }

// Turns an empty text into null, so that callers have one case to test; otherwise it returns the
// same pointer, not a copy.
char* preenchido(char* texto) { return texto && *texto ? texto : nullptr; }

namespace {

bool elementoNomeado(xmlNodePtr n, const char* nome) {
    return n && n->type == XML_ELEMENT_NODE && strcmp((const char*)n->name, nome) == 0;
}

// Skips text and comments but stops at the first element, whatever its name. Repeated elements are
// therefore followed only while they stand together: after det, det, total the walk ends at total.
xmlNodePtr proximoIrmao(xmlNodePtr n, const char* nome) {
    for (n = n ? n->next : nullptr; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        return elementoNomeado(n, nome) ? n : nullptr;
    }
    return nullptr;
}

// A value: adds nothing when missing.
bcd10 valor(xmlNodePtr n) { return n ? StrToMoeda(texto(n).c_str()) : bcd10(); }

bcd10 valor(xmlNodePtr grupo, const char* nome) { return valor(filho(grupo, nome)); }

// What the totals read of an item, found in one walk of it: one lookup per
// name walks the whole item, and most of them miss.
enum { I_ICMS, I_ISSQN, I_IPI, I_II, I_PIS, I_COFINS, I_vProd, I_vFrete, I_vSeg, I_vDesc, I_vOutro, I_vTotTrib, I_N };
// Same order as the enum, because indiceNoItem uses the enum value to pick the name it compares.
const char* const nomesItem[I_N] = {"ICMS", "ISSQN",  "IPI",  "II",    "PIS",    "COFINS",
                                    "vProd", "vFrete", "vSeg", "vDesc", "vOutro", "vTotTrib"};

// The names differ in their first two letters: most of an item's elements
// are told apart by one switch on them, without a strcmp, and none takes
// more than one.
constexpr int duasLetras(const char* nome) { return ((unsigned char)nome[0] << 8) | (unsigned char)nome[1]; }

// The first two letters choose a candidate and the strcmp confirms it: vPIS lands on the case of
// vProd and comes out as -1. A new name that shares its two letters with another would repeat a
// case label and not compile.
int indiceNoItem(const char* nome) {
    int i;
    switch (duasLetras(nome)) {
    case duasLetras("ICMS"): i = I_ICMS; break;
    case duasLetras("ISSQN"): i = I_ISSQN; break;
    case duasLetras("IPI"): i = I_IPI; break;
    case duasLetras("II"): i = I_II; break;
    case duasLetras("PIS"): i = I_PIS; break;
    case duasLetras("COFINS"): i = I_COFINS; break;
    case duasLetras("vProd"): i = I_vProd; break;
    case duasLetras("vFrete"): i = I_vFrete; break;
    case duasLetras("vSeg"): i = I_vSeg; break;
    case duasLetras("vDesc"): i = I_vDesc; break;
    case duasLetras("vOutro"): i = I_vOutro; break;
    case duasLetras("vTotTrib"): i = I_vTotTrib; break;
    default: return -1;
    }
    return strcmp(nome, nomesItem[i]) == 0 ? i : -1;
}

// First descendant of each name in document order, as filho() finds it.
void primeirosDoItem(xmlNodePtr n, xmlNodePtr (&achados)[I_N]) {
    // Visits this node, its following siblings and everything below them, so callers pass the
    // first child of the element they want searched.
    for (; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE || !n->name) continue;
        int i = indiceNoItem((const char*)n->name);
        // A node is recorded before its children are visited, and a filled slot is not replaced;
        // that makes the first in document order win. The slots must start null.
        if (i >= 0 && !achados[i]) achados[i] = n;
        primeirosDoItem(n->children, achados);
    }
}

// First descendant of each of a group's names, in one walk of the group.
template <int N>
void primeirosDe(xmlNodePtr n, const char* const (&nomes)[N], xmlNodePtr (&achados)[N]) {
    for (; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE || !n->name) continue;
        const char* nome = (const char*)n->name;
        for (int i = 0; i < N; i++) {
            // The first letter is compared before the call to strcmp, which spares the call for
            // names that begin differently.
            if (!achados[i] && nome[0] == nomes[i][0] && strcmp(nome, nomes[i]) == 0) {
                achados[i] = n;
                break;
            }
        }
        primeirosDe(n->children, nomes, achados);
    }
}

// Adds each value found to the sum at the same position. The shared N makes lists of different
// lengths a compile error, but nothing checks their order. A missing group or name adds nothing.
template <int N>
void valoresDe(xmlNodePtr grupo, const char* const (&nomes)[N], bcd10* (&somas)[N]) {
    if (!grupo) return;
    xmlNodePtr achados[N] = {};
    primeirosDe(grupo->children, nomes, achados);
    for (int i = 0; i < N; i++) *somas[i] += valor(achados[i]);
}

// The order must match somasICMS in verificaTotaisNFe, which pairs names and sums by position; the
// two lists below follow the same rule.
const char* const nomesICMS[] = {"vBC", "vICMS", "vICMSDeson", "vFCP", "vBCST", "vICMSST", "vFCPST", "vFCPSTRet"};
const char* const nomesISSQN[] = {"vBC", "vISSQN"};
const char* const nomesIPI[] = {"vIPI", "vIPIDevol"};

// Text that is not a number arrives here as 0 and is refused.
bool pagamentoValido(int t) { return (t >= 1 && t <= 5) || (t >= 10 && t <= 22) || t == 90 || t == 99; }

// Sums over all items. vBCISS is kept apart from vBC because the ICMS and ISSQN groups both call
// their base vBC.
struct Totais {
    bcd10 vBC, vICMS, vICMSDeson, vFCP, vBCST, vICMSST, vFCPST, vFCPSTRet;
    bcd10 vBCISS, vISSQN, vIPI, vIPIDevol, vII, vPIS, vCOFINS;
    bcd10 vProd, vServ, vFrete, vSeg, vDesc, vOutro, vTotTrib;
};

}  // namespace

// Item sums against ISSQNtot and ICMSTot: 0, or the rejection code of the
// first total that differs.
namespace {
// The total that differs, its value and the items' sum.
unsigned int totalDifere(unsigned int codigo, const char* grupo, const char* nome, bcd10 valor, bcd10 soma,
                         std::string* motivo) {
    // A caller that wants only the code passes null, and no text is built.
    if (!motivo) return codigo;
    // ToStr writes into one buffer of the thread: each text is taken at once.
    std::string textoValor = valor.ToStr(1, 2, 0, '.');
    std::string textoSoma = soma.ToStr(1, 2, 0, '.');
    *motivo = std::string(grupo) + "/" + nome + " " + textoValor + " difere da soma dos itens " + textoSoma;
    return codigo;
}
}  // namespace

// Sums every item first, then checks ISSQNtot and after it ICMSTot. A totals element that is
// missing is not compared, and one that is present must equal its sum exactly, with no tolerance
// for rounding.
unsigned int verificaTotaisNFe(xmlDocPtr doc, std::string* motivo) {
    Totais t;
    for (xmlNodePtr det = procura(doc, "det"); det; det = proximoIrmao(det, "det")) {
        xmlNodePtr item[I_N] = {};
        // Starts at the children of det: the walk follows siblings, so starting at det itself
        // would also take in the items after it.
        primeirosDoItem(det->children, item);
        xmlNodePtr icms = item[I_ICMS];
        xmlNodePtr issqn = item[I_ISSQN];
        bcd10* somasICMS[] = {&t.vBC, &t.vICMS, &t.vICMSDeson, &t.vFCP, &t.vBCST, &t.vICMSST, &t.vFCPST, &t.vFCPSTRet};
        valoresDe(icms, nomesICMS, somasICMS);
        bcd10* somasISSQN[] = {&t.vBCISS, &t.vISSQN};
        valoresDe(issqn, nomesISSQN, somasISSQN);
        // The returned IPI lives in the item's impostoDevol, which follows
        // imposto: an item with both IPI groups would read it from the wrong one.
        xmlNodePtr devolucao = nullptr;
        // Only direct children of det are looked at, since impostoDevol stands beside imposto.
        for (xmlNodePtr n = det->children; n && !devolucao; n = n->next)
            if (elementoNomeado(n, "impostoDevol")) devolucao = n;
        // When the item's only IPI group is the one inside impostoDevol, the walk finds that one,
        // and its vIPIDevol would be added here and again just below. The discarded sum keeps a
        // returned 5.00 from counting as 10.00.
        bcd10 ignorado;
        bcd10* somasIPI[] = {&t.vIPI, devolucao ? &ignorado : &t.vIPIDevol};
        valoresDe(item[I_IPI], nomesIPI, somasIPI);
        if (devolucao) t.vIPIDevol += valor(devolucao, "vIPIDevol");
        t.vII += valor(item[I_II], "vII");
        t.vPIS += valor(item[I_PIS], "vPIS");
        t.vCOFINS += valor(item[I_COFINS], "vCOFINS");
        // Each item on its own: a service item is the one with an ISSQN group.
        if (issqn) t.vServ += valor(item[I_vProd]);
        else t.vProd += valor(item[I_vProd]);
        t.vFrete += valor(item[I_vFrete]);
        t.vSeg += valor(item[I_vSeg]);
        t.vDesc += valor(item[I_vDesc]);
        t.vOutro += valor(item[I_vOutro]);
        t.vTotTrib += valor(item[I_vTotTrib]);
    }

    xmlNodePtr issTot = grupoNFe(doc, "ISSQNtot");
    if (issTot) {
        xmlNodePtr n;
        if ((n = filho(issTot, "vServ")) && valor(n) != t.vServ)
            return totalDifere(605, "ISSQNtot", "vServ", valor(n), t.vServ, motivo);
        if ((n = filho(issTot, "vBC")) && valor(n) != t.vBCISS)
            return totalDifere(606, "ISSQNtot", "vBC", valor(n), t.vBCISS, motivo);
        // The totals group calls it vISS, while the items call it vISSQN.
        if ((n = filho(issTot, "vISS")) && valor(n) != t.vISSQN)
            return totalDifere(607, "ISSQNtot", "vISS", valor(n), t.vISSQN, motivo);
    }

    // The authority's total also counts FCP-ST, import tax and returned IPI.
    bcd10 esperado = t.vProd + t.vServ - t.vDesc - t.vICMSDeson + t.vICMSST + t.vFCPST + t.vFrete + t.vSeg + t.vOutro +
                     t.vII + t.vIPI + t.vIPIDevol;
    xmlNodePtr tot = grupoNFe(doc, "ICMSTot");
    if (tot) {
        // The order of the table decides which code is reported when several totals differ. vProd
        // is compared with the goods alone, because service items went to vServ. vST is the total
        // of the items' vICMSST, and the FCP totals and vIPIDevol use the general code 999.
        struct {
            const char* nome;
            bcd10 soma;
            unsigned int codigo;
        } regras[] = {
            {"vProd", t.vProd, 564},        {"vBC", t.vBC, 531},         {"vICMS", t.vICMS, 532},
            {"vISSQN", t.vISSQN, 532},      {"vICMSDeson", t.vICMSDeson, 795}, {"vFCP", t.vFCP, 999},
            {"vBCST", t.vBCST, 533},        {"vST", t.vICMSST, 534},     {"vFCPST", t.vFCPST, 999},
            {"vFCPSTRet", t.vFCPSTRet, 999}, {"vFrete", t.vFrete, 535},  {"vSeg", t.vSeg, 536},
            {"vDesc", t.vDesc, 537},        {"vIPI", t.vIPI, 538},       {"vIPIDevol", t.vIPIDevol, 999},
            {"vPIS", t.vPIS, 602},          {"vCOFINS", t.vCOFINS, 603}, {"vOutro", t.vOutro, 604},
        };
        xmlNodePtr n;
        for (auto& r : regras)
            if ((n = filho(tot, r.nome)) && valor(n) != r.soma)
                return totalDifere(r.codigo, "ICMSTot", r.nome, valor(n), r.soma, motivo);
        if ((n = filho(tot, "vNF"))) {
            bcd10 vNF = valor(n);
            // The relieved ICMS may be deducted from the total or not: with products of 100.00 and
            // vICMSDeson of 10.00, both 90.00 and 100.00 pass. The message quotes the deducted
            // figure.
            if (vNF != esperado && vNF != esperado + t.vICMSDeson)
                return totalDifere(610, "ICMSTot", "vNF", vNF, esperado, motivo);
        }
        // Checked after vNF, so a document wrong in both reports 610.
        if ((n = filho(tot, "vTotTrib")) && valor(n) != t.vTotTrib)
            return totalDifere(685, "ICMSTot", "vTotTrib", valor(n), t.vTotTrib, motivo);
    }

    return 0;
}

namespace {
// An empty text passes, so motivoChave tests the length as well.
bool soDigitos(const std::string& t) {
    for (char ch : t)
        if (ch < '0' || ch > '9') return false;
    return true;
}

// Why an access key is not 44 digits: the first part of the key whose
// field has the wrong size, or the key itself.
std::string motivoChave(xmlNodePtr ide, xmlNodePtr emit, const std::string& id) {
    // serie and nNF are left out because calcula_chave pads them with zeros, and a short one
    // cannot shorten the key. The rest enter as written: a CNPJ of 13 digits gives a key of 43.
    struct {
        const char* nome;
        xmlNodePtr no;
        size_t tamanho;
    } partes[] = {{"cUF", filho(ide, "cUF"), 2},       {"CNPJ do emitente", filho(emit, "CNPJ"), 14},
                  {"mod", filho(ide, "mod"), 2},       {"tpEmis", filho(ide, "tpEmis"), 1},
                  {"cNF", filho(ide, "cNF"), 8}};
    // The prefix "NFe" is not counted. The test on the size keeps the unsigned subtraction from
    // wrapping for an Id shorter than three characters.
    std::string inicio = "a chave de acesso (Id) tem " + std::to_string(id.size() > 3 ? id.size() - 3 : 0) +
                         " caracteres e não 44";
    for (auto& p : partes) {
        if (!p.no) continue;
        std::string v = texto(p.no);
        if (v.size() != p.tamanho || !soDigitos(v))
            return inicio + ": " + p.nome + " \"" + v + "\" deve ter " + std::to_string(p.tamanho) +
                   (p.tamanho == 1 ? " dígito" : " dígitos");
    }
    std::string nNF = texto(filho(ide, "nNF"));
    // Padding only fills up to nine digits, so a longer number is the one way nNF can spoil the
    // length.
    if (nNF.size() > 9) return inicio + ": nNF \"" + nNF + "\" tem mais de 9 dígitos";
    return inicio + ": Id \"" + id + "\"";
}
}  // namespace

// Returns 0 when no rule is broken, otherwise what regra returns for the first one. The order of
// the checks therefore decides what the user sees for a document with several errors.
unsigned int NFCe::verificaPreenchimento() {
    xmlDocPtr doc = documentoSaida ? documentoSaida->docXML() : nullptr;
    xmlNodePtr inf = procura(doc, "infNFe");
    xmlChar* idAttr = inf ? xmlGetProp(inf, BAD_CAST "Id") : nullptr;
    if (!idAttr) return regra(999, "infNFe sem o atributo Id (chave de acesso)");
    std::string id = (const char*)idAttr;
    // xmlGetProp returns an allocated copy; it is released as soon as id has its own, so the many
    // returns below have nothing to free.
    xmlFree(idAttr);
    xmlNodePtr ide = procura(doc, "ide");
    xmlNodePtr emit = procura(doc, "emit");
    // 47 is the prefix "NFe" plus 44 digits; motivoChave then looks for the element that made the
    // length wrong.
    if (id.size() != 47) return regra(236, motivoChave(ide, emit, id));

    xmlNodePtr serie = filho(ide, "serie");
    if (!serie) return regra(999, "ide sem serie");
    long valorSerie = atol(texto(serie).c_str());
    // Empty or non-numeric text reads as 0 and is refused with it. 899 passes and 900 does not.
    if (valorSerie > 899 || valorSerie == 0) return regra(266, "serie \"" + texto(serie) + "\"");

    xmlNodePtr tpEmisNo = filho(ide, "tpEmis");
    if (!tpEmisNo) return regra(999, "ide sem tpEmis");
    // Code 451 has no entry in the table above, so the full message is given here. The filling
    // step can leave a tipoEmissao of 9 on another model when it was already set.
    if (atoi(texto(tpEmisNo).c_str()) == 9 && modelo != 65)
        return regra(451, "Rejeição: Emissão em contingência offline (tpEmis 9) só é permitida para a NFC-e "
                          "(modelo 65): este documento é modelo " + std::to_string(modelo) + " com tpEmis 9");

    Configura* cfg = geral.configuracao;
    // With the parameter at 0 the whole block is skipped, including the complaint about a missing
    // dhEmi. Otherwise a date exactly 300 seconds ahead still passes and 301 does not.
    if (cfg->ParametroValorNum("VALIDAR_REJEICAO_212", 1) != 0) {
        xmlNodePtr dhEmi = filho(ide, "dhEmi");
        if (!dhEmi) return regra(999, "ide sem dhEmi");
        std::string dh = texto(dhEmi);
        DataHora emissao = {};
        StrParaDataHora(&dh[0], &emissao);
        // Read as local time: the zone written in the text is not applied.
        if (LeSegundosDataHora(&emissao) > agoraSegundos() + 300)
            return regra(212, "dhEmi \"" + texto(dhEmi) + "\" está mais de 300 segundos adiante do relógio");
    }

    xmlNodePtr indPres = filho(ide, "indPres");
    xmlNodePtr indIntermed = filho(ide, "indIntermed");
    // Presence 2, 3, 4 or 9 in a sale needs indIntermed, presence 1 may have it or not, and other
    // values must not. So 2 without it gives 434, 5 with it gives 435, and 5 without it passes.
    if (indPres) {
        int pres = atoi(texto(indPres).c_str());
        int tpNF = atoi(texto(filho(ide, "tpNF")).c_str());
        int finNFe = atoi(texto(filho(ide, "finNFe")).c_str());
        if ((pres == 2 || pres == 3 || pres == 4 || pres == 9) && tpNF == 1 && finNFe == 1 && !indIntermed)
            return regra(434, "indPres " + std::to_string(pres) + " numa venda (tpNF 1, finNFe 1) pede indIntermed");
        if (!(pres == 1 || pres == 2 || pres == 3 || pres == 4 || pres == 9) && indIntermed)
            return regra(435, "indPres " + std::to_string(pres) + " não admite indIntermed");
    }
    if (indIntermed) {
        xmlNodePtr intermed = grupoNFe(doc, "infIntermed");
        // Value 1 needs the infIntermed group with both identifiers; with another value the group
        // must be absent.
        if (atoi(texto(indIntermed).c_str()) == 1) {
            xmlNodePtr cnpj = filho(intermed, "CNPJ");
            if (!cnpj || !filho(intermed, "idCadIntTran"))
                return regra(438, "indIntermed 1 pede infIntermed com CNPJ e idCadIntTran");
            std::string c = texto(cnpj);
            // valida_cnpj takes a writable pointer, so it works on this local copy, as do the
            // other validators below.
            if (valida_cnpj(&c[0]) != 1) return regra(440, "infIntermed/CNPJ \"" + c + "\"");
        } else if (intermed) {
            return regra(439, "infIntermed informado com indIntermed " + texto(indIntermed));
        }
    }

    xmlNodePtr cnpjEmit = filho(emit, "CNPJ");
    if (!cnpjEmit) return regra(999, "emit sem CNPJ (o emitente se identifica pelo CNPJ)");
    std::string c = texto(cnpjEmit);
    if (valida_cnpj(&c[0]) != 1) return regra(207, "emit/CNPJ \"" + c + "\"");
    std::string ie = texto(filho(emit, "IE"));
    if (ie.empty()) return regra(229, "emit sem IE");
    std::string uf = texto(filho(ide, "cUF")).substr(0, 2);
    if (valida_ie(&ie[0], &uf[0]) != 1) return regra(209, "emit/IE \"" + ie + "\"");

    xmlNodePtr dest = grupoNFe(doc, "dest");
    xmlNodePtr cnpjDest = filho(dest, "CNPJ");
    // The recipient's identifiers are checked only when present, so a sale without an identified
    // buyer passes.
    if (cnpjDest) {
        std::string d = texto(cnpjDest);
        if (valida_cnpj(&d[0]) != 1) return regra(208, "dest/CNPJ \"" + d + "\" (dígitos verificadores)");
    }
    xmlNodePtr cpfDest = filho(dest, "CPF");
    if (cpfDest) {
        std::string d = texto(cpfDest);
        // Tested with < 0 because valida_cpf returns 0 for a good number; the != 1 used for the
        // CNPJ would refuse every CPF.
        if (valida_cpf(&d[0]) < 0) return regra(237, "dest/CPF \"" + d + "\" (dígitos verificadores)");
    }

    std::string motivo;
    // motivo comes back with the group, the element and both values, so the rejection says which
    // total is off and by how much.
    unsigned int totais = verificaTotaisNFe(doc, &motivo);
    if (totais != 0) return regra(totais, motivo);

    xmlNodePtr pag = grupoNFe(doc, "pag");
    int n = 0;
    // n counts from 1, so the message can say which payment failed. The detPag elements must be
    // adjacent for proximoIrmao to reach them all.
    for (xmlNodePtr det = filho(pag, "detPag"); det; det = proximoIrmao(det, "detPag")) {
        n++;
        xmlNodePtr tPag = filho(det, "tPag");
        // Without tPag the rest of this payment, xPag and card included, is not examined, though
        // it still counts in n.
        if (!tPag) continue;
        const std::string qual = "detPag " + std::to_string(n) + ": ";
        int tipo = atoi(texto(tPag).c_str());
        if (!pagamentoValido(tipo)) return regra(436, qual + "tPag \"" + texto(tPag) + "\"");
        bool temX = filho(det, "xPag") != nullptr;
        // xPag and type 99 need each other: 99 without it gives 441, and another type with it
        // gives 442.
        if (tipo == 99 && !temX) return regra(441, qual + "tPag 99 sem xPag");
        if (tipo != 99 && temX) return regra(442, qual + "xPag com tPag \"" + texto(tPag) + "\" (só com tPag 99)");
        xmlNodePtr band = filho(filho(det, "card"), "tBand");
        // The card brand is optional, but once present it must be 1 to 27 or 99. 28 gives 443, and
        // so does empty text, which reads as 0.
        if (band) {
            int b = atoi(texto(band).c_str());
            if (!((b >= 1 && b <= 27) || b == 99)) return regra(443, qual + "tBand \"" + texto(band) + "\"");
        }
    }
    return 0;
}
