// Approximate taxes of Lei 12.741: per item, in the totals and as texts,
// from the IBPT table of the document's state.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <string>

#include <openssl/crypto.h>

#include "config/chaves_configuracao.h"
#include "config/configura.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "config/proxy_config.h"
#include "config/tabela_ibpt.h"
#include "foundation/bcd10.h"
#include "foundation/documento_xml.h"
#include "foundation/log.h"
#include "foundation/texto.h"
#include "foundation/xml.h"
#include "nfe/nfce.h"
#include "nfe/tributos_rtc.h"

namespace {

// Applied by primeirosCaracteres, which counts characters and not bytes, so accented text is not
// cut short.
const size_t MAXIMO_INFCPL = 5000;   // characters the layout allows

// Copies the found value into a string and frees the C buffer, so callers own nothing. A missing
// group or element reads as empty text.
std::string valor(xmlNodePtr grupo, const char* nome) {
    if (!grupo) return "";
    char* v = xmlProcuraElementoValor(grupo->children, nome);
    std::string s = v ? v : "";
    free(v);
    return s;
}

// A NULL group gives NULL, which lets lookups follow one another without a test between them.
xmlNodePtr abaixo(xmlNodePtr grupo, const char* nome) { return grupo ? xmlProcuraElemento(grupo->children, nome) : nullptr; }

bool ehElemento(xmlNodePtr n, const char* nome) {
    return n && n->type == XML_ELEMENT_NODE && strcmp((const char*)n->name, nome) == 0;
}

// The XML values and the readable texts share this format, so an amount looks the same in both.
std::string moeda(bcd10 v) { return v.ToStr(1, 2, 0, '.'); }

// The first characters of a UTF-8 text, counted as characters.
std::string primeirosCaracteres(const std::string& texto, size_t maximo) {
    size_t caracteres = 0;
    for (size_t i = 0; i < texto.size(); i++) {
        // In UTF-8, bytes of the form 10xxxxxx continue a character. An "é" takes two bytes but
        // counts once.
        if (((unsigned char)texto[i] & 0xC0) != 0x80) {
            // The cut falls just before the first byte of the next character, so no character is
            // split.
            if (caracteres == maximo) return texto.substr(0, i);
            caracteres++;
        }
    }
    return texto;
}

// Rounds per item: 19.90 at 13.45% is 2.67655 and becomes 2.68. The sums add these rounded parts,
// so the totals match what the items show.
bcd10 parte(bcd10 valorItem, bcd10 taxa) {
    bcd10 r = (valorItem * taxa) / 100L;
    r.Round(2);
    return r;
}

// The conversion's placeholder for the item text never reaches the
// authority: where no text takes its place the element goes, as does an
// empty one (the layout wants at least one character). True when one went.
bool tiraMarcadorItens(DocumentoXML* documento) {
    bool tirou = false;
    for (xmlNodePtr det = documento->xpathNodo("//*[local-name()='det']"); det; det = det->next) {
        if (det->type != XML_ELEMENT_NODE) continue;
        // Items are consecutive siblings: white space between them is skipped above, and the first
        // other element ends the walk.
        if (!ehElemento(det, "det")) break;
        for (xmlNodePtr n = det->children; n; n = n->next) {
            if (!ehElemento(n, "infAdProd")) continue;
            std::string t = nfe_xml::texto(n);
            if (t == "k.v.f" || t.empty()) {
                // xmlFreeNode does not detach the node, so it is unlinked first; the tree would
                // otherwise keep a pointer to freed memory.
                xmlUnlinkNode(n);
                xmlFreeNode(n);
                tirou = true;
            }
            // The break also keeps the loop from reading n->next out of a node just freed.
            break;
        }
    }
    return tirou;
}

}  // namespace

// Returns 0 once the taxes are written and 1 when nothing was calculated: step disabled, no
// document, or table not loaded. The table is loaded once, the items are walked while the sums
// grow, and then the totals and infCpl are written from those sums.
int NFCe::aplicaTributosIBPTXML(DocumentoXML* documento) {
    Configura* cfg = geral.configuracao;
    long modo = valorChaveNum(cfg, "LEI_DO_IMPOSTO_CALCULAR_VALORES");
    if (modo < 1) {
        Logger.loga(Log::APP, Log::INFO, 2, "NFCe::aplicaTributosIBPTXML - desabilitado");
        return 1;
    }
    if (!documento || !documento->docXML()) return 1;

    Empresa* empresa = geral.empresa;
    int ambienteEmpresa = empresa ? empresa->AMBIENTE : 0;
    char* token = nullptr;
    if (empresa) {
        char chave[50];
        snprintf(chave, sizeof(chave), "KOVRENA_AUTH.AT%s%d", empresa->CNPJ, empresa->AMBIENTE);
        // The token is optional; without the parameter the table receives NULL.
        if (cfg->ParametroExiste(chave)) token = cfg->ParametroValorStr(chave);
    }
    const char* cUF = documento->xpath("//*[local-name()='ide']/*[local-name()='cUF']");
    std::string uf = cUF ? std::string(cUF).substr(0, 2) : "";
    char* arquivo = valorArquivoTabelaIBPT(cfg);
    proxy_config proxy;
    char* grupo = cfg->BuscaConfiguracaoGrupo("PROXY", false);
    if (grupo) {
        proxy.configura(grupo);
        free(grupo);
    }
    TabelaIBPT tabela(ambienteEmpresa, uf.c_str(), arquivo, token, &proxy);
    free(arquivo);
    // The token is a secret, so its bytes are cleared before the buffer is released.
    if (token) OPENSSL_cleanse(token, strlen(token));
    free(token);
    tabela.CarregaTabela();
    if (!tabela.getTabelaCarregada()) {
        Logger.loga(Log::APP, Log::INFO, 2, "NFCe::aplicaTributosIBPTXML - tabela não foi carregada");
        // Even without a table the placeholder must not stay. The text is rebuilt only if the tree
        // changed.
        if (tiraMarcadorItens(documento)) documento->sincroniza();
        return 1;
    }

    bcd10 somaFederal, somaEstadual, somaMunicipal, somaTotal;
    // A Latin-1 source from a host's table becomes UTF-8 once, for the items and infCpl alike.
    std::string fonte;
    // Read again after each search, so an item's text carries the source current at that moment.
    // infCpl uses the one left by the last item with an NCM.
    auto fonteAtual = [&]() {
        const char* f = tabela.getFonte();
        fonte = f ? comoUTF8(f, f + strlen(f)) : "";
    };
    xmlNodePtr det = documento->xpathNodo("//*[local-name()='det']");
    for (; det; det = det->next) {
        if (det->type != XML_ELEMENT_NODE) continue;
        if (!ehElemento(det, "det")) break;
        std::string ex = valor(det, "EXTIPI").substr(0, 20);
        xmlNodePtr imposto = abaixo(det, "imposto");
        // Stays zero when orig is missing or empty, which later selects the national federal rate.
        char origem = 0;
        if (imposto) {
            std::string o = valor(imposto, "orig");
            if (!o.empty()) origem = o[0];
        }
        RegistroAliqNCM_ taxas;
        xmlNodePtr ncm = abaixo(det, "NCM");
        if (ncm) {
            std::string codigo = valor(det, "NCM");
            taxas = tabela.pesquisaTabelaIBPT(codigo.c_str(), ex.c_str(), uf.c_str());
            fonteAtual();
        }
        bcd10 valorItem = StrToMoeda(valor(det, "vProd").c_str());
        bcd10 federal, estadual, municipal, total;
        // Rates that are zero or negative add nothing. Each part goes both to the item's total and
        // to the running sum.
        if (taxas.municipal > bcd10(0)) {
            municipal = parte(valorItem, taxas.municipal);
            total += municipal;
            somaMunicipal += municipal;
        }
        if (taxas.estadual > bcd10(0)) {
            estadual = parte(valorItem, taxas.estadual);
            total += estadual;
            somaEstadual += estadual;
        }
        // These origin codes take the federal rate for imported goods; the others, such as 0, 3, 4
        // and 5, take the national one.
        bool importado = origem == '1' || origem == '2' || origem == '6' || origem == '7' || origem == '8';
        bcd10 taxaFederal = importado ? taxas.importadosfederal : taxas.nacionalfederal;
        if (taxaFederal > bcd10(0)) {
            federal = parte(valorItem, taxaFederal);
            total += federal;
            somaFederal += federal;
        }
        somaTotal += total;
        std::string totalItem = moeda(total);
        if (imposto) {
            xmlNodePtr v = abaixo(imposto, "vTotTrib");
            if (v) nfe_xml::defineTexto(v, totalItem.c_str());
            else insereNaPosicao(imposto, "vTotTrib", totalItem.c_str(), {"*"});
        }
        if (modo >= 2 && modo <= 5) {
            std::string texto = "Trib aprox R$: " + moeda(federal) + " Federal, " + moeda(estadual) + " Estadual e " +
                                moeda(municipal) + " Municipal";
            if (!fonte.empty()) texto += " Fonte: " + fonte;
            xmlNodePtr inf = abaixo(det, "infAdProd");
            if (!inf) {
                // The names are the elements that must come after infAdProd; it goes before the
                // first one present, or at the end.
                insereNaPosicao(det, "infAdProd", texto.c_str(), {"obsItem", "vItem", "DFeReferenciado"});
            } else {
                std::string antigo = nfe_xml::texto(inf);
                // The placeholder is replaced outright, while real item text is kept and the tax
                // text joined to it with " - ".
                nfe_xml::defineTexto(inf, antigo == "k.v.f" ? texto.c_str() : (antigo + " - " + texto).c_str());
            }
        }
    }

    xmlNodePtr total =
        documento->xpathNodo("//*[local-name()='NFe']/*[local-name()='infNFe']/*[local-name()='total']");
    if (total) {
        std::string t = moeda(somaTotal);
        xmlNodePtr icms = abaixo(total, "ICMSTot");
        if (icms) {
            xmlNodePtr v = abaixo(icms, "vTotTrib");
            if (v) nfe_xml::defineTexto(v, t.c_str());
            else nfe_xml::anexa(icms, "vTotTrib", t.c_str());
        } else {
            // A total without ICMSTot gets one as its first element, holding just vTotTrib.
            icms = insereNaPosicao(total, "ICMSTot", nullptr, {"*"});
            nfe_xml::anexa(icms, "vTotTrib", t.c_str());
        }
    }

    xmlNodePtr infNFe = documento->xpathNodo("//*[local-name()='NFe']/*[local-name()='infNFe']");
    xmlNodePtr infAdic = abaixo(infNFe, "infAdic");
    xmlNodePtr infCpl = abaixo(infAdic, "infCpl");
    // infCpl is created when missing, but infAdic is not: a document without that group gets no
    // summary text.
    if (infAdic && !infCpl) infCpl = insereNaPosicao(infAdic, "infCpl", "", {"obsCont", "obsFisco", "procRef"});

    if (total && infCpl) {
        std::string novo;
        std::string tt = moeda(somaTotal), tf = moeda(somaFederal), te = moeda(somaEstadual),
                    tm = moeda(somaMunicipal);
        // Modes 1 and 2 give the total alone; 3, 4 and 5 add the three levels and the source.
        // Above 5, novo stays empty and the old text is merely cut and trimmed.
        if (modo == 1 || modo == 2) {
            novo = "Valor Aprox dos Tributos: R$ " + tt + "|";
        } else if (modo == 3) {
            novo = "Valor Aprox dos Tributos|Voce pagou aproximadamente:|R$ " + tf + " de tributos federais|R$ " + te +
                   " de tributos estaduais|R$ " + tm + " de tributos municipais||R$ " + tt +
                   " de tributos totais incidentes||Fonte: " + fonte + "|";
        } else if (modo == 4 || modo == 5) {
            novo = "Valor Aprox dos Tributos: R$ " + tt + "|Federal: R$ " + tf + " Estadual: R$ " + te +
                   " Municipal: R$ " + tm + " |Fonte: " + fonte + "|";
        }
        std::string antigo = nfe_xml::texto(infCpl);
        // All the summary texts contain this phrase, so running the step again does not add a
        // second one. The summary already there stays as it is.
        if (antigo.find("Valor Aprox dos Tributos") == std::string::npos) {
            // The new text goes first, so the limit cuts the end of the old one: with 60 new
            // characters and 4990 old, 4940 of the old remain.
            std::string conteudo = primeirosCaracteres(novo + antigo, MAXIMO_INFCPL);
            Logger.loga(Log::APP, Log::INFO, 2, "NFCe::aplicaTributosIBPTXML - infCpl=%s", conteudo.c_str());
            size_t fim = conteudo.find_last_not_of(" \t\r\n\v\f");
            // Removes trailing white space, including what the cut may expose. Text made of
            // nothing else becomes empty.
            conteudo.erase(fim == std::string::npos ? 0 : fim + 1);
            nfe_xml::defineTexto(infCpl, conteudo.c_str());
        }
    }
    // These modes write no item text to take the placeholder's place.
    if (modo > 5) tiraMarcadorItens(documento);
    // The edits so far are in the tree; this call brings the document's text in line with them.
    documento->sincroniza();
    return 0;
}
