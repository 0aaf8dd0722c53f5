// Records of a send whose outcome may be unknown: written under the first
// free number, a batch's rows all or none, interrupted sends retaken once
// what asks for them is kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/teste_config.h"
#include "ledger/livro_numeros.h"
#include "ledger/processo.h"
#include "ledger/registros_incertos.h"

namespace {

// A gone process's name: no lock file stands for it.
const char* const DONO_AUSENTE = "dono_0123456789abcdef0123456789abcdef";

class RegistrosIncertos : public TesteConfig {
protected:
    static LinhaLivro linha(const std::string& chave, long long numero, const std::string& documento,
                            int tipo = LIVRO_CFE) {
        LinhaLivro l;
        l.chaveSerie = chave;
        l.numero = numero;
        l.tipo = tipo;
        l.emissor = "12345678000195";
        l.ambiente = 2;
        l.serie = "SAT";
        l.estado = LIVRO_INCERTO;
        l.documento = documento;
        return l;
    }
    static std::vector<LinhaLivro> todas() {
        std::vector<LinhaLivro> v;
        EXPECT_TRUE(livroLista(&v, true));
        return v;
    }
};

}  // namespace

TEST_F(RegistrosIncertos, GravadoNoPrimeiroNumeroLivreOuAchadoJaGravado) {
    const std::string chave = "SAT_12345678000195_2_000042";
    LinhaLivro a = linha(chave, 1000, "<a/>");
    ASSERT_TRUE(gravaIncertoLivre(a, 3));
    EXPECT_EQ(a.numero, 1000);
    EXPECT_EQ(a.dono, identidadeProcesso());

    // Another record under that session and start takes the next number.
    LinhaLivro b = linha(chave, 1000, "<b/>");
    ASSERT_TRUE(gravaIncertoLivre(b, 3));
    EXPECT_EQ(b.numero, 1001);
    EXPECT_NE(b.id, a.id);

    // The same record again is the one kept: no second row.
    LinhaLivro de = linha(chave, 1000, "<b/>");
    ASSERT_TRUE(gravaIncertoLivre(de, 3));
    EXPECT_EQ(de.id, b.id);
    EXPECT_EQ(todas().size(), 2u);

    // The same text of another kind is not that record.
    LinhaLivro rps = linha("NFSE_x", 7, "<c/>", LIVRO_NFSE);
    ASSERT_TRUE(gravaIncerto(rps, false));
    LinhaLivro cfe = linha("NFSE_x", 7, "<c/>");
    ASSERT_TRUE(gravaIncertoLivre(cfe, 2));
    EXPECT_EQ(cfe.numero, 8);

    // Every number tried taken: nothing written.
    LinhaLivro cheia = linha(chave, 1000, "<d/>");
    EXPECT_FALSE(gravaIncertoLivre(cheia, 2));
    EXPECT_EQ(todas().size(), 4u);

    // A row there is never replaced unless asked, and says so.
    bool existente = false;
    LinhaLivro outra = linha("NFSE_x", 7, "<outro/>", LIVRO_NFSE);
    EXPECT_FALSE(gravaIncerto(outra, false, &existente));
    EXPECT_TRUE(existente);
    ASSERT_TRUE(gravaIncerto(outra, true, &existente));
    LinhaLivro lida;
    ASSERT_TRUE(buscaIncerto(LIVRO_NFSE, "NFSE_x", 7, &lida));
    EXPECT_EQ(lida.documento, "<outro/>");
    EXPECT_FALSE(buscaIncerto(LIVRO_CFE, "NFSE_x", 7, &lida));
}

TEST_F(RegistrosIncertos, RegistrosEmBlocoTodosOuNenhum) {
    int n = 0;
    auto registra = [&](bool ultimoFalha) {
        return [&n, ultimoFalha] {
            LinhaLivro a = linha("LOTE", ++n, "<a/>"), b = linha("LOTE", ++n, "<b/>");
            return gravaIncerto(a, false) && gravaIncerto(b, false) && !ultimoFalha;
        };
    };
    EXPECT_EQ(gravaEmBloco("teste", registra(true)), FalhaEmBloco::REGISTRO);
    EXPECT_TRUE(todas().empty());
    EXPECT_EQ(gravaEmBloco("teste", registra(false)), FalhaEmBloco::NENHUMA);
    EXPECT_EQ(todas().size(), 2u);
}

TEST_F(RegistrosIncertos, EnvioInterrompidoRetomadoSoQuandoGuardado) {
    struct Caso {
        const char* chave;
        const char* dono;
        int estado;
        bool guarda;
        int estadoFinal;
        bool retomado;
    };
    const Caso casos[] = {
        {"NFSE_a", DONO_AUSENTE, LIVRO_ENVIADO, true, LIVRO_INCERTO, true},
        {"NFSE_b", DONO_AUSENTE, LIVRO_ENVIADO, false, LIVRO_ENVIADO, false},
        {"NFSE_c", DONO_AUSENTE, LIVRO_INCERTO, true, LIVRO_INCERTO, false},
        {"NFSE_d", "", LIVRO_ENVIADO, true, LIVRO_ENVIADO, false},
        {"NFSE_e", "vivo", LIVRO_ENVIADO, true, LIVRO_ENVIADO, false},
    };
    for (const Caso& c : casos) {
        LinhaLivro l = linha(c.chave, 1, "<rps/>", LIVRO_NFSE);
        l.estado = c.estado;
        ASSERT_TRUE(gravaIncerto(l, false));
    }
    // Owners as the rows name them.
    for (const Caso& c : casos) {
        LinhaLivro l;
        ASSERT_TRUE(buscaIncerto(LIVRO_NFSE, c.chave, 1, &l));
        LinhaLivro nova = l;
        nova.dono = c.dono;
        ASSERT_TRUE(livroGuardaPendente(nova, true));
    }
    std::vector<std::string> retomados;
    retomaIncertos(
        LIVRO_NFSE,
        [&](const LinhaLivro& l) {
            for (const Caso& c : casos)
                if (l.chaveSerie == c.chave) return c.guarda;
            return false;
        },
        [&](const LinhaLivro& l) { retomados.push_back(l.chaveSerie); });
    for (const Caso& c : casos) {
        LinhaLivro l;
        ASSERT_TRUE(buscaIncerto(LIVRO_NFSE, c.chave, 1, &l));
        EXPECT_EQ(l.estado, c.estadoFinal) << c.chave;
        EXPECT_EQ(std::count(retomados.begin(), retomados.end(), c.chave), c.retomado ? 1 : 0) << c.chave;
    }
}
