#include <gtest/gtest.h>

#include "ambiente_teste.h"

#include <clocale>
#include <cstdlib>
#include <string>

#include "foundation/elemento.h"

namespace {

// A reply tree as the web-service clients build it: single fields and a
// repeated group.
Elemento* arvoreDeResposta() {
    Elemento* raiz = new Elemento("retorno", (const char*)nullptr);
    raiz->insere(new Elemento("cStat", 100));
    raiz->insere(new Elemento("xMotivo", "Autorizado o uso"));
    Elemento* lote = new Elemento("protocolos", (const char*)nullptr);
    for (int i = 1; i <= 3; i++) {
        Elemento* p = new Elemento("prot", i);
        p->insere(new Elemento("chNFe", ("3517" + std::to_string(i)).c_str()));
        lote->insere(p);
    }
    raiz->insere(lote);
    raiz->insere(new Elemento("cStat", 204));   // a later field of the same name
    return raiz;
}
}  // namespace

TEST(Elemento, ArvoreDeRespostaMantemOrdemNomesEValores) {
    Elemento* raiz = arvoreDeResposta();
    EXPECT_STREQ(raiz->nome(), "retorno");
    EXPECT_EQ(raiz->dados(), nullptr);
    EXPECT_STREQ(raiz->buscaDados("cStat"), "100");   // the first inserted wins
    EXPECT_STREQ(raiz->buscaDados("xMotivo"), "Autorizado o uso");
    EXPECT_EQ(raiz->buscaDados("cstat"), nullptr);    // exact comparison
    EXPECT_EQ(raiz->busca(nullptr), nullptr);

    Elemento* lote = raiz->busca("protocolos");
    ASSERT_NE(lote, nullptr);
    EXPECT_EQ(lote->pai(), raiz);
    std::string visto;
    for (Elemento* p = lote->filho(); p; p = lote->proximo()) {
        visto += std::string(p->nome()) + "=" + p->dados() + ":" + p->buscaDados("chNFe") + ";";
        EXPECT_EQ(p->pai(), lote);
    }
    EXPECT_EQ(visto, "prot=1:35171;prot=2:35172;prot=3:35173;");

    std::string nomes;
    for (Elemento* f = raiz->filho(); f; f = raiz->proximo()) nomes += std::string(f->nome()) + ",";
    EXPECT_EQ(nomes, "cStat,xMotivo,protocolos,cStat,");
    delete raiz;   // the whole tree goes with it (checked by the leak sanitizer)
}

TEST(Elemento, CursorDosFilhos) {
    Elemento no("grupo", "x");
    EXPECT_EQ(no.filho(), nullptr);
    EXPECT_EQ(no.proximo(), nullptr);
    Elemento* a = new Elemento("a", "1");
    Elemento* b = new Elemento("b", "2");
    no.insere(a);
    no.insere(b);

    EXPECT_EQ(no.filho(), a);
    EXPECT_EQ(no.proximo(), b);
    EXPECT_EQ(no.proximo(), nullptr);
    EXPECT_EQ(no.proximo(), nullptr);   // stays at the end

    EXPECT_EQ(no.filho(2), nullptr);    // index 2 of two children
    EXPECT_EQ(no.proximo(), nullptr);
    EXPECT_EQ(no.filho(1), b);
    EXPECT_EQ(no.filho(-1), nullptr);
    EXPECT_EQ(no.proximo(), nullptr);
    EXPECT_EQ(no.filho(0), a);

    no.limpa();
    EXPECT_EQ(no.filho(), nullptr);
    EXPECT_EQ(no.busca("a"), nullptr);
}

TEST(Elemento, ValoresNumericosETexto) {
    struct Caso {
        Elemento* no;
        const char* esperado;
    } casos[] = {
        {new Elemento("cStat", 100), "100"},
        {new Elemento("cStat", -5), "-5"},
        {new Elemento("v", 2147483647), "2147483647"},
        {new Elemento("v", (int)-2147483647 - 1), "-2147483648"},
        {new Elemento("v", 1.5), "1.5"},
        {new Elemento("v", 0.1), "0.1"},
        {new Elemento("v", 1234567.0), "1.23457e+06"},
        {new Elemento("v", 1e-5), "1e-05"},
        {new Elemento("v", -0.25), "-0.25"},
    };
    for (auto& c : casos) {
        EXPECT_STREQ(c.no->dados(), c.esperado);
        delete c.no;
    }

    // The host may run with a comma as decimal separator.
    const char* antes = setlocale(LC_NUMERIC, nullptr);
    std::string anterior = antes ? antes : "C";
    EXPECT_TRUE(setlocale(LC_NUMERIC, "pt_BR.UTF-8"))
        << "locale pt_BR.UTF-8 ausente (scripts/bootstrap.sh instala; falta na preparação da máquina)";
    {
        Elemento v("v", 2.75);
        EXPECT_STREQ(v.dados(), "2.75");
    }
    setlocale(LC_NUMERIC, anterior.c_str());

    Elemento semNada;
    EXPECT_EQ(semNada.nome(), nullptr);
    EXPECT_EQ(semNada.dados(), nullptr);
    EXPECT_EQ(semNada.pai(), nullptr);
    semNada.dados("novo");
    EXPECT_STREQ(semNada.dados(), "novo");
    semNada.dados(nullptr);
    EXPECT_EQ(semNada.dados(), nullptr);

    // A child without a name never matches.
    semNada.insere(new Elemento((const char*)nullptr, "v"));
    EXPECT_EQ(semNada.busca(""), nullptr);
}

TEST(Elemento, InsercaoQueDeixariaDoisDonosOuUmCicloERecusada) {
    Elemento* raiz = new Elemento("raiz", "");
    Elemento* outro = new Elemento("outro", "");
    Elemento* filho = new Elemento("filho", "1");
    Elemento* neto = new Elemento("neto", "2");
    raiz->insere(filho);
    filho->insere(neto);

    outro->insere(filho);   // already has a parent
    EXPECT_EQ(outro->filho(), nullptr);
    EXPECT_EQ(filho->pai(), raiz);

    neto->insere(raiz);     // its own ancestor
    EXPECT_EQ(neto->filho(), nullptr);
    raiz->insere(raiz);
    EXPECT_EQ(raiz->busca("raiz"), nullptr);
    raiz->insere(nullptr);

    delete outro;
    delete raiz;   // filho and neto exactly once
}

TEST(Elemento, ParseEToString) {
    Elemento no("cfg", "x");
    no.insere(new Elemento("velho", "1"));
    no.parse("  NOME=abc;VALOR: 10|X=1\nY = 2 \n\nsem separador");
    EXPECT_EQ(no.busca("velho"), nullptr);
    EXPECT_STREQ(no.buscaDados("NOME"), "abc");
    EXPECT_STREQ(no.buscaDados("VALOR"), "10");
    EXPECT_STREQ(no.buscaDados("X"), "1");
    EXPECT_STREQ(no.buscaDados("Y"), "2");
    EXPECT_EQ(no.buscaDados("sem separador"), nullptr);

    EXPECT_EQ(toma(no.toString()), "cfg:x\n\tNOME:abc\n\tVALOR:10\n\tX:1\n\tY:2\n");

    no.parse("A=1;=2;B=3");   // stops at the pair without a name
    EXPECT_STREQ(no.buscaDados("A"), "1");
    EXPECT_EQ(no.buscaDados("B"), nullptr);
    no.parse(nullptr);
    EXPECT_EQ(no.filho(), nullptr);

    Elemento vazio;
    Elemento* f = new Elemento("f", (const char*)nullptr);
    f->insere(new Elemento("g", "1"));
    vazio.insere(f);
    EXPECT_EQ(toma(vazio.toString()), ":\n\tf:\n\tg:1\n");
}
