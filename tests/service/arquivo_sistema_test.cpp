#include <string>

#include "KovrenaFramework.h"
#include "limite_arquivo.h"
#include "teste_servico.h"

namespace {

using ArquivoSistema = TesteServico;

// A disk that fills up mid-write (a file-size limit stands in for it): the
// host is told the write failed and the file keeps its old content.
TEST_F(ArquivoSistema, DiscoCheioDaFalhaEGuardaOConteudoAntigo) {
    std::string nome = raiz + "sistema.txt";
    char antigo[] = "conteudo antigo";
    ASSERT_EQ(KovrenaFramework_ArquivoSistema(nome.c_str(), antigo), 1);

    std::string grande(10000, 'n');   // past stdio's buffer, so the write itself comes up short
    int r;
    {
        LimiteTamanhoArquivo limite(40);
        ASSERT_TRUE(limite.ativo);
        r = KovrenaFramework_ArquivoSistema(nome.c_str(), &grande[0]);
    }

    EXPECT_EQ(r, 0);
    EXPECT_EQ(lerArquivo(nome), "conteudo antigo");
}

}  // namespace
