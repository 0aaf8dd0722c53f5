// The pending store's durable writes under a disk that fails one call: each
// call of each kind in turn fails (an I/O error, a full disk) or kills the
// process right there. The name the store writes then holds nothing or the
// whole document, never a part, and what the call answers says which.
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ambiente_teste.h"
#include "disco_falho.h"
#include "ledger/gravacao_pendente.h"

namespace {

class DiscoQueFalha : public TesteComDiretorio {
protected:
    void SetUp() override {
        TesteComDiretorio::SetUp();
        pasta = base + "DocPendentes";
        ASSERT_EQ(mkdir(pasta.c_str(), 0700), 0);
        documento = "<Documento>" + std::string(70000, 'x') + "</Documento><Parametros></Parametros>";
    }
    void TearDown() override {
        defineDisco(nullptr);
        TesteComDiretorio::TearDown();
    }
    // The calls of each kind one durable write makes on a disk that works.
    std::vector<long> chamadasDeUmaGravacao(const std::string& nome) {
        DiscoFalho contador;
        defineDisco(&contador);
        EXPECT_EQ(criaArquivoExclusivo(pasta, nome, documento.data(), documento.size(), true, nullptr), 1);
        defineDisco(nullptr);
        std::vector<long> r;
        for (int t = 0; t < DISCO_TIPOS; t++) r.push_back(contador.chamadas(t));
        return r;
    }
    std::string pasta, documento;
};

TEST_F(DiscoQueFalha, GravacaoDuravelDeixaONomeVazioOuInteiro) {
    const std::vector<long> chamadas = chamadasDeUmaGravacao("limpo.xml");
    EXPECT_GT(chamadas[DISCO_ESCRITA], 0);
    EXPECT_GT(chamadas[DISCO_SINCRONIA], 0);
    int casos = 0;
    for (int tipo = 0; tipo < DISCO_TIPOS; tipo++)
        for (long n = 1; n <= chamadas[tipo]; n++)
            for (int erro : {EIO, ENOSPC}) {
                SCOPED_TRACE(std::string(nomeChamadaDisco(tipo)) + " " + std::to_string(n) + " " + strerror(erro));
                const std::string nome = "doc" + std::to_string(++casos) + ".xml";
                DiscoFalho disco;
                disco.falha(tipo, n, erro);
                defineDisco(&disco);
                const int r = criaArquivoExclusivo(pasta, nome, documento.data(), documento.size(), true, nullptr);
                // A second try once the disk works again writes it.
                defineDisco(nullptr);
                EXPECT_TRUE(disco.falhou());
                if (r == 1) {
                    EXPECT_EQ(lerArquivo(pasta + "/" + nome), documento);
                } else {
                    EXPECT_FALSE(existe(pasta + "/" + nome)) << r;
                }
                EXPECT_EQ(criaArquivoExclusivo(pasta, nome, documento.data(), documento.size(), true, nullptr),
                          r == 1 ? 0 : 1);
                EXPECT_EQ(lerArquivo(pasta + "/" + nome), documento);
            }
    EXPECT_GT(casos, 0);
}

// The document rewritten in place (a result appended): the old text or the
// new one, whole.
TEST_F(DiscoQueFalha, SubstituicaoDeixaOAntigoOuONovoInteiro) {
    ASSERT_EQ(criaArquivoExclusivo(pasta, "doc.xml", documento.data(), documento.size(), true, nullptr), 1);
    const std::string caminho = pasta + "/doc.xml";
    const std::string novo = documento + "\n<Resultado>autorizado</Resultado>";
    DiscoFalho contador;
    defineDisco(&contador);
    ASSERT_TRUE(substituiArquivoPendente(caminho, novo.data(), novo.size()));
    defineDisco(nullptr);
    EXPECT_GT(contador.chamadas(DISCO_ESCRITA), 0);
    EXPECT_GT(contador.chamadas(DISCO_RENOMEIO), 0);
    for (int tipo = 0; tipo < DISCO_TIPOS; tipo++)
        for (long n = 1; n <= contador.chamadas(tipo); n++) {
            SCOPED_TRACE(std::string(nomeChamadaDisco(tipo)) + " " + std::to_string(n));
            escreverArquivo(caminho, documento);
            DiscoFalho disco;
            disco.falha(tipo, n, EIO);
            defineDisco(&disco);
            const bool r = substituiArquivoPendente(caminho, novo.data(), novo.size());
            defineDisco(nullptr);
            EXPECT_EQ(lerArquivo(caminho), r ? novo : documento);
        }
}

// Killed before each call in turn: nothing, or the whole document, and a
// later write of the same document settles it.
TEST_F(DiscoQueFalha, MortoEmCadaChamadaDeixaONomeVazioOuInteiro) {
    const std::vector<long> chamadas = chamadasDeUmaGravacao("limpo.xml");
    int casos = 0;
    for (int tipo = 0; tipo < DISCO_TIPOS; tipo++)
        for (long n = 1; n <= chamadas[tipo]; n++) {
            SCOPED_TRACE(std::string(nomeChamadaDisco(tipo)) + " " + std::to_string(n));
            const std::string nome = "morto" + std::to_string(++casos) + ".xml";
            EXPECT_EXIT(
                {
                    DiscoFalho disco;
                    disco.falha(tipo, n, 0);
                    defineDisco(&disco);
                    criaArquivoExclusivo(pasta, nome, documento.data(), documento.size(), true, nullptr);
                    saiDoFilho(0);
                },
                ::testing::KilledBySignal(SIGKILL), "");
            if (existe(pasta + "/" + nome)) {
                EXPECT_EQ(lerArquivo(pasta + "/" + nome), documento);
            }
            EXPECT_GE(criaArquivoExclusivo(pasta, nome, documento.data(), documento.size(), true, nullptr), 0);
            EXPECT_EQ(lerArquivo(pasta + "/" + nome), documento);
        }
    EXPECT_GT(casos, 0);
}

}  // namespace
