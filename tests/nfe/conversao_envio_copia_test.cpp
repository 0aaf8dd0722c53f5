// The copy rule of the conversion against the plain search it stands for:
// for every shape of source group, and with the groups read in turns, a
// copy writes what NFCe::PesquisaNodeXmlAdicionaElementoXml writes.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "foundation/createxml.h"
#include "nfe/conversao_envio.h"
#include "nfe/nfce.h"

namespace {

std::string dados(createxml& x) {
    char* t = x.Dados();
    std::string r = t ? t : "<NULL>";
    free(t);
    return r;
}

TEST(ConversaoEnvioCopia, MesmoResultadoQueABuscaSimples) {
    // Direct children, names only below (a group starting with an element,
    // one starting with text that the search does not enter), repeated
    // names, empty texts, text split by a comment, names that share a
    // first letter or their first three.
    const char* fontes[] = {
        "<g><a>1</a><ab>2</ab><abc>3</abc><abd>4</abd><b></b><a>5</a></g>",
        "<g><x><a>1</a><y><b>2</b></y></x><c>3</c></g>",
        "<g><x>t<a>1</a></x><c>3</c></g>",
        "<g><x>t<a>1</a></x><z><b>2</b></z></g>",
        "<g>texto<a>1</a><!--n--><b>x<!--c-->y</b></g>",
        "<g/>",
        "<g><vBC>1</vBC><vBCST>2</vBCST><vBCFCP>3</vBCFCP><pFCP>4</pFCP><CST>00</CST></g>",
    };
    const char* nomes[] = {"a", "ab", "abc", "abd", "abe", "b", "c", "y", "z", "q", "vBC", "vBCST", "vBCFCP",
                           "vBCFCPST", "vBCx", "pFCP", "CST", "CSOSN", "x"};
    std::vector<xmlDocPtr> docs;
    std::vector<xmlNodePtr> raizes;
    for (const char* f : fontes) {
        xmlDocPtr d = xmlReadMemory(f, (int)strlen(f), "t.xml", nullptr, XML_PARSE_NOBLANKS);
        ASSERT_NE(d, nullptr) << f;
        docs.push_back(d);
        raizes.push_back(xmlDocGetRootElement(d));
    }
    raizes.push_back(nullptr);

    createxml copiado, esperado;
    copiado.Inicia();
    esperado.Inicia();
    copiado.AbreGrupo("r");
    esperado.AbreGrupo("r");
    conversao_envio::Contexto c{};
    c.x = &copiado;
    // Groups in turns, each asked for every name, with and without a default.
    for (int volta = 0; volta < 2; volta++) {
        for (xmlNodePtr g : raizes) {
            for (const char* n : nomes) {
                conversao_envio::copia(c, g, n);
                NFCe::PesquisaNodeXmlAdicionaElementoXml(g, n, &esperado, n, false, nullptr, false, nullptr);
                conversao_envio::copiaPadrao(c, g, n, "d", "P");
                NFCe::PesquisaNodeXmlAdicionaElementoXml(g, n, &esperado, "d", true, "P", true, "P");
                if (volta == 1) {
                    // Another group between two questions to the same one.
                    xmlNodePtr outro = raizes[(size_t)(n[0]) % raizes.size()];
                    conversao_envio::copia(c, outro, n, "o");
                    NFCe::PesquisaNodeXmlAdicionaElementoXml(outro, n, &esperado, "o", false, nullptr, false, nullptr);
                }
            }
        }
    }
    std::string a = dados(copiado), b = dados(esperado);
    EXPECT_EQ(a, b);
    EXPECT_NE(a.find("<abd>4</abd>"), std::string::npos);
    EXPECT_NE(a.find("<y>2</y>"), std::string::npos);
    for (xmlDocPtr d : docs) xmlFreeDoc(d);
}

}  // namespace
