#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/criptografia.h"
#include "foundation/digitos.h"
#include "foundation/log.h"
#include "support/ambiente_teste.h"

namespace {

// The built-in protection key and pass phrase. Values already stored by
// deployments are readable only under these: they must never change.
const char* const chavePadraoHex = "b6f054aa311b1e5a29d873e537c709eb";
const char* const senhaPadrao = "ATnEvg/hcgR4mTEFz7g";

std::string hex(const unsigned char* dados, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof b, "%02x", dados[i]);
        s += b;
    }
    return s;
}

// Runs a command line (the openssl tool as an independent reference);
// returns its exit status and, optionally, its standard output.
int executa(const std::string& comando, std::string* saida = nullptr) {
    FILE* p = popen((comando + " 2>/dev/null").c_str(), "r");
    if (p == nullptr) return -1;
    std::string texto;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) texto.append(buf, n);
    int status = pclose(p);
    if (saida) *saida = texto;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string semQuebraFinal(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// Every test runs in its own temporary folder, which is also the working
// directory (the key file lives relative to it), with the secrets back at
// their defaults.
class Criptografia : public TesteComDiretorio {
protected:
    void SetUp() override {
        TesteComDiretorio::SetUp();
        char buf[4096];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        diretorioAnterior = buf;
        ASSERT_EQ(chdir(raiz.c_str()), 0);
        unsetenv("KOVRENA_CHAVE_PROTECAO");
        unsetenv("KOVRENA_SENHA_CHAVE_PRIVADA");
        seguranca_esquece_segredos();
    }
    void TearDown() override {
        unsetenv("KOVRENA_CHAVE_PROTECAO");
        unsetenv("KOVRENA_SENHA_CHAVE_PRIVADA");
        seguranca_esquece_segredos();
        EXPECT_EQ(chdir(diretorioAnterior.c_str()), 0);
        TesteComDiretorio::TearDown();
    }

    // A self-signed RSA certificate and its key, as files in the folder.
    void criaCertificado() {
        ASSERT_EQ(executa("openssl req -x509 -newkey rsa:2048 -nodes -keyout chave.pem -out cert_orig.pem "
                          "-days 30 -subj '/C=BR/O=Kovrena Teste/CN=EMPRESA TESTE:12345678000195'"),
                  0);
        ASSERT_EQ(executa("openssl pkey -in chave.pem -pubout", &publicaEsperada), 0);
    }
    // A PKCS#12 bundle of that certificate; legacy: RC2/3DES as older tools write.
    std::string criaBundle(const char* nome, bool legado, const char* senha = "senha123") {
        std::string comando = std::string("openssl pkcs12 -export ") + (legado ? "-legacy " : "") +
                              "-inkey chave.pem -in cert_orig.pem -out " + nome + " -passout pass:" + senha;
        EXPECT_EQ(executa(comando), 0);
        return lerArquivo(raiz + nome);
    }

    int protege(const std::string& texto, std::vector<unsigned char>& cifrado) {
        unsigned char* saida = nullptr;
        unsigned long n = 0;
        int r = seguranca_criptografa_dados(reinterpret_cast<unsigned char*>(const_cast<char*>(texto.c_str())),
                                            texto.size() + 1, &saida, &n);
        cifrado.assign(saida, saida + (r == 0 ? n : 0));
        free(saida);
        return r;
    }

    // The reference ciphertext of text + NUL from the openssl command line.
    std::string cifradoOpenssl(const std::string& texto, const char* chaveHex) {
        escreverArquivo(raiz + "claro.bin", std::string(texto.c_str(), texto.size() + 1));
        std::string saida;
        EXPECT_EQ(executa(std::string("openssl enc -aes-128-ecb -K ") + chaveHex + " -in claro.bin | od -An -tx1 -v",
                          &saida),
                  0);
        std::string limpo;
        for (char c : saida)
            if (isxdigit(static_cast<unsigned char>(c))) limpo += c;
        return limpo;
    }

    // The key the deployment made at its first use of a protected value.
    std::string chaveDaInstalacao() {
        std::string t = lerArquivo(app + "chave_protecao");
        while (!t.empty() && t.back() == '\n') t.pop_back();
        return t;
    }

    std::string diretorioAnterior;
    std::string publicaEsperada;
};

// ---------------------------------------------------------------------------
// Digests and base64

TEST(Digests, VetoresPublicados) {
    const char* abc = "abc";
    const char* longo = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    struct {
        const char* texto;
        const char* md5;
        const char* sha1;
        const char* sha256;
    } casos[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {abc, "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {longo, "8215ef0796a20bcaaae116d3876c664a", "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const auto& c : casos) {
        int n = static_cast<int>(strlen(c.texto));
        char* m = str2md5(c.texto, n);
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m, c.md5);
        free(m);

        unsigned char* s1 = str2sha1(reinterpret_cast<unsigned char*>(const_cast<char*>(c.texto)), n);
        ASSERT_NE(s1, nullptr);
        EXPECT_EQ(hex(s1, 20), c.sha1);
        for (int i = 20; i < 65; i++) EXPECT_EQ(s1[i], 0) << i;
        free(s1);

        unsigned char* s2 = str2sha256(reinterpret_cast<unsigned char*>(const_cast<char*>(c.texto)), n);
        ASSERT_NE(s2, nullptr);
        EXPECT_EQ(hex(s2, 32), c.sha256);
        for (int i = 32; i < 65; i++) EXPECT_EQ(s2[i], 0) << i;
        free(s2);
    }
    EXPECT_EQ(str2md5("abc", -1), nullptr);
    EXPECT_EQ(str2sha256(nullptr, 3), nullptr);
}

TEST_F(Criptografia, DigestsEBase64IguaisAoOpenssl) {
    std::mt19937 gerador(7);
    std::string dados(10000, '\0');
    for (char& c : dados) c = static_cast<char>(gerador());
    escreverArquivo(raiz + "dados.bin", dados);
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&dados[0]);
    int n = static_cast<int>(dados.size());

    std::string saida;
    ASSERT_EQ(executa("openssl dgst -md5 -r dados.bin", &saida), 0);
    char* m = str2md5(dados.data(), n);
    EXPECT_EQ(std::string(m), saida.substr(0, 32));
    free(m);
    ASSERT_EQ(executa("openssl dgst -sha1 -r dados.bin", &saida), 0);
    unsigned char* s1 = str2sha1(bytes, n);
    EXPECT_EQ(hex(s1, 20), saida.substr(0, 40));
    free(s1);
    ASSERT_EQ(executa("openssl dgst -sha256 -r dados.bin", &saida), 0);
    unsigned char* s2 = str2sha256(bytes, n);
    EXPECT_EQ(hex(s2, 32), saida.substr(0, 64));
    free(s2);

    ASSERT_EQ(executa("openssl base64 -A -in dados.bin", &saida), 0);
    char* b = base64(bytes, n);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string(b), semQuebraFinal(saida));
    free(b);
}

TEST(Base64Binario, TamanhosEBordas) {
    const unsigned char um[] = {0xFF};
    char* b = base64(um, 1);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b, "/w==");
    free(b);
    b = base64(reinterpret_cast<const unsigned char*>("foobar"), 6);
    EXPECT_STREQ(b, "Zm9vYmFy");
    free(b);
    EXPECT_EQ(base64(um, 0), nullptr);
    EXPECT_EQ(base64(um, -5), nullptr);
    EXPECT_EQ(base64(nullptr, 3), nullptr);
}

// ---------------------------------------------------------------------------
// Protected values

TEST_F(Criptografia, ValorProtegidoIgualAoOpensslEnc) {
    for (const char* texto : {"", "abc", "123456789012345", "1234567890123456", "Senha com acentuação e 30 bytes"}) {
        std::vector<unsigned char> cifrado;
        ASSERT_EQ(protege(texto, cifrado), 0) << texto;
        size_t n = strlen(texto);
        EXPECT_EQ(cifrado.size(), 16 * ((n + 1) / 16 + 1)) << texto;
        EXPECT_EQ(hex(cifrado.data(), cifrado.size()), cifradoOpenssl(texto, chaveDaInstalacao().c_str())) << texto;
    }
    // A value of up to 14 characters is stored as 24 characters of base64.
    std::vector<unsigned char> cifrado;
    ASSERT_EQ(protege("12345678901234", cifrado), 0);
    char* b = base64(cifrado.data(), static_cast<long>(cifrado.size()));
    EXPECT_EQ(strlen(b), 24u);
    free(b);
}

TEST_F(Criptografia, DecifrarMantemOPreenchimento) {
    std::vector<unsigned char> cifrado;
    ASSERT_EQ(protege("123456789012345", cifrado), 0);   // 15 characters + NUL: two blocks
    ASSERT_EQ(cifrado.size(), 32u);

    unsigned char* claro = nullptr;
    unsigned long n = 0;
    ASSERT_EQ(seguranca_descriptografa_dados(cifrado.data(), cifrado.size(), &claro, &n), 0);
    ASSERT_EQ(n, 32u);
    EXPECT_STREQ(reinterpret_cast<char*>(claro), "123456789012345");
    for (int i = 16; i < 32; i++) EXPECT_EQ(claro[i], 16) << i;
    EXPECT_EQ(claro[32], 0);   // terminated beyond the output
    free(claro);

    // The stored form an earlier release wrote under the built-in key reads
    // back the same.
    escreverArquivo(raiz + "claro.bin", std::string("valor do openssl", 17));
    ASSERT_EQ(executa(std::string("openssl enc -aes-128-ecb -K ") + chavePadraoHex +
                      " -in claro.bin -out cifrado.bin"),
              0);
    std::string deFora = lerArquivo(raiz + "cifrado.bin");
    ASSERT_EQ(seguranca_descriptografa_dados(reinterpret_cast<unsigned char*>(&deFora[0]), deFora.size(), &claro,
                                             nullptr),
              0);
    EXPECT_STREQ(reinterpret_cast<char*>(claro), "valor do openssl");
    free(claro);
}

TEST_F(Criptografia, DecifrarEntradaInvalida) {
    unsigned char bloco[48] = {0};
    unsigned char* claro = reinterpret_cast<unsigned char*>(0x1);
    for (unsigned long n : {0ul, 1ul, 15ul, 17ul, 47ul})
        EXPECT_EQ(seguranca_descriptografa_dados(bloco, n, &claro, nullptr), -1) << n;
    EXPECT_EQ(claro, reinterpret_cast<unsigned char*>(0x1));   // untouched on failure
    EXPECT_EQ(seguranca_descriptografa_dados(nullptr, 16, &claro, nullptr), -1);
    EXPECT_EQ(seguranca_descriptografa_dados(bloco, 16, nullptr, nullptr), -1);
    EXPECT_EQ(seguranca_criptografa_dados(bloco, 16, nullptr, nullptr), -1);
}

TEST_F(Criptografia, ChaveErradaNaoPassaDoBloco) {
    // Data read under another key is garbage without a NUL byte; the reader's
    // strlen must still stop inside the block.
    std::vector<unsigned char> cifrado;
    ASSERT_EQ(protege("um valor protegido qualquer", cifrado), 0);
    setenv("KOVRENA_CHAVE_PROTECAO", "000102030405060708090a0b0c0d0e0f", 1);
    seguranca_esquece_segredos();
    unsigned char* claro = nullptr;
    unsigned long n = 0;
    ASSERT_EQ(seguranca_descriptografa_dados(cifrado.data(), cifrado.size(), &claro, &n), 0);
    EXPECT_EQ(n, cifrado.size());
    EXPECT_LE(strlen(reinterpret_cast<char*>(claro)), n);
    EXPECT_STRNE(reinterpret_cast<char*>(claro), "um valor protegido qualquer");
    free(claro);
}

TEST_F(Criptografia, ChaveDeProtecaoPorVariavelOuArquivo) {
    const char* outraHex = "00112233445566778899aabbccddeeff";
    std::vector<unsigned char> cifrado;

    setenv("KOVRENA_CHAVE_PROTECAO", outraHex, 1);
    seguranca_esquece_segredos();
    ASSERT_EQ(protege("abc", cifrado), 0);
    EXPECT_EQ(hex(cifrado.data(), cifrado.size()), cifradoOpenssl("abc", outraHex));

    // A malformed key protects nothing rather than falling back silently.
    setenv("KOVRENA_CHAVE_PROTECAO", "00112233", 1);
    seguranca_esquece_segredos();
    EXPECT_EQ(protege("abc", cifrado), -1);
    unsigned char bloco[16] = {0};
    unsigned char* claro = nullptr;
    EXPECT_EQ(seguranca_descriptografa_dados(bloco, 16, &claro, nullptr), -1);
    EXPECT_EQ(chave_base_256(), nullptr);

    // Root-only file in the application directory.
    unsetenv("KOVRENA_CHAVE_PROTECAO");
    std::string arquivo = app + "chave_protecao";
    escreverArquivo(arquivo, std::string(outraHex) + "\n");
    ASSERT_EQ(chmod(arquivo.c_str(), 0600), 0);
    seguranca_esquece_segredos();
    ASSERT_EQ(protege("abc", cifrado), 0);
    EXPECT_EQ(hex(cifrado.data(), cifrado.size()), cifradoOpenssl("abc", outraHex));

    // Readable by others: refused, and protection fails instead of using
    // a key someone else could have planted.
    ASSERT_EQ(chmod(arquivo.c_str(), 0644), 0);
    seguranca_esquece_segredos();
    EXPECT_EQ(protege("abc", cifrado), -1);
    if (getuid() == 0) {
        // Owned by another user: refused as well.
        ASSERT_EQ(chmod(arquivo.c_str(), 0600), 0);
        ASSERT_EQ(chown(arquivo.c_str(), 1, 1), 0);
        seguranca_esquece_segredos();
        EXPECT_EQ(protege("abc", cifrado), -1);
    }

    // The variable wins over the file.
    setenv("KOVRENA_CHAVE_PROTECAO", chavePadraoHex, 1);
    seguranca_esquece_segredos();
    ASSERT_EQ(protege("abc", cifrado), 0);
    EXPECT_EQ(hex(cifrado.data(), cifrado.size()), cifradoOpenssl("abc", chavePadraoHex));
}

TEST_F(Criptografia, PrimeiroUsoConcorrente) {
    std::vector<unsigned char> referencia;
    ASSERT_EQ(protege("concorrente", referencia), 0);
    seguranca_esquece_segredos();
    std::vector<std::vector<unsigned char>> resultados(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; i++)
        threads.emplace_back([&, i] {
            for (int k = 0; k < 50; k++) {
                unsigned char* saida = nullptr;
                unsigned long n = 0;
                if (seguranca_criptografa_dados(reinterpret_cast<unsigned char*>(const_cast<char*>("concorrente")),
                                                12, &saida, &n) == 0)
                    resultados[i].assign(saida, saida + n);
                free(saida);
            }
        });
    for (auto& t : threads) t.join();
    for (const auto& r : resultados) EXPECT_EQ(r, referencia);
}

TEST_F(Criptografia, ArquivoCifradoEChaves) {
    std::string caminho = base + "valor.crypto";
    char texto[] = "conteudo do arquivo";
    ASSERT_EQ(seguranca_escreve_arquivo_crypto(caminho.c_str(), texto, 0), 0);
    EXPECT_EQ(lerArquivo(caminho).size(), 32u);
    unsigned long n = 0;
    unsigned char* lido = seguranca_le_arquivo_crypto(caminho.c_str(), &n);
    ASSERT_NE(lido, nullptr);
    EXPECT_EQ(n, 32u);
    EXPECT_STREQ(reinterpret_cast<char*>(lido), texto);
    free(lido);
    EXPECT_EQ(seguranca_le_arquivo_crypto((base + "ausente").c_str(), &n), nullptr);

    unsigned char* dupla = chave_base_256();
    ASSERT_NE(dupla, nullptr);
    EXPECT_EQ(hex(dupla, 32), chaveDaInstalacao() + chaveDaInstalacao());
    free(dupla);

    unsigned char* a = gera_chave_aes();
    unsigned char* b = gera_chave_aes();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(hex(a, 16), hex(b, 16));
    free(a);
    free(b);
}

// ---------------------------------------------------------------------------
// Signatures

TEST_F(Criptografia, AssinaturaVerificadaPeloOpenssl) {
    criaCertificado();
    std::string pem = lerArquivo(raiz + "chave.pem");
    std::string dados = "<infNFe Id=\"NFe35170458716523000119550010000000121000123458\">...</infNFe>";
    escreverArquivo(raiz + "dados.txt", dados);
    escreverArquivo(raiz + "publica.pem", publicaEsperada);

    struct {
        const char* algoritmo;
        const char* dgst;
        size_t tamanhoDigest;
    } casos[] = {
        {"http://www.w3.org/2000/09/xmldsig#rsa-sha1", "sha1", 28},
        {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256", "sha256", 44},
        {nullptr, "sha256", 44},
    };
    for (const auto& c : casos) {
        char* digest = nullptr;
        char* assinatura = AssinaDados(&dados[0], static_cast<int>(dados.size()), const_cast<char*>(c.algoritmo),
                                       &digest, &pem[0]);
        ASSERT_NE(assinatura, nullptr) << c.dgst;
        ASSERT_NE(digest, nullptr);
        EXPECT_EQ(strlen(digest), c.tamanhoDigest);

        std::string esperado;
        ASSERT_EQ(executa(std::string("openssl dgst -") + c.dgst + " -binary dados.txt | openssl base64 -A",
                          &esperado),
                  0);
        EXPECT_EQ(std::string(digest), semQuebraFinal(esperado)) << c.dgst;

        escreverArquivo(raiz + "assinatura.b64", assinatura);
        ASSERT_EQ(executa("openssl base64 -d -A -in assinatura.b64 -out assinatura.bin"), 0);
        std::string verificado;
        EXPECT_EQ(executa(std::string("openssl dgst -") + c.dgst +
                              " -verify publica.pem -signature assinatura.bin dados.txt",
                          &verificado),
                  0)
            << c.dgst;
        EXPECT_EQ(semQuebraFinal(verificado), "Verified OK");

        // PKCS#1 v1.5 is deterministic: the same bytes as the openssl tool.
        ASSERT_EQ(executa(std::string("openssl dgst -") + c.dgst + " -sign chave.pem dados.txt | openssl base64 -A",
                          &esperado),
                  0);
        EXPECT_EQ(std::string(assinatura), semQuebraFinal(esperado));
        free(assinatura);
        free(digest);
    }
}

TEST_F(Criptografia, AssinaturaSemChaveValida) {
    char dados[] = "dados";
    char* digest = nullptr;
    // No key given and no key file: nothing signed, the digest still given.
    EXPECT_EQ(AssinaDados(dados, 5, const_cast<char*>("rsa-sha1"), &digest, nullptr), nullptr);
    ASSERT_NE(digest, nullptr);
    EXPECT_STREQ(digest, "0OOAwGu/sOjfs/EzR7UaWdii44g=");
    free(digest);
    char lixo[] = "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
    EXPECT_EQ(AssinaDados(dados, 5, nullptr, nullptr, lixo), nullptr);

    // An EC key is not an RSA key.
    ASSERT_EQ(executa("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.pem"), 0);
    std::string ec = lerArquivo(raiz + "ec.pem");
    EXPECT_EQ(AssinaDados(dados, 5, nullptr, nullptr, &ec[0]), nullptr);

    // An encrypted key without its pass phrase is refused, never prompted for.
    ASSERT_EQ(executa("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -aes128 -pass pass:x -out cif.pem"),
              0);
    std::string cifrada = lerArquivo(raiz + "cif.pem");
    EXPECT_EQ(AssinaDados(dados, 5, nullptr, nullptr, &cifrada[0]), nullptr);
}

// ---------------------------------------------------------------------------
// PKCS#12 bundles and the key file

TEST_F(Criptografia, BundleModernoELegado) {
    criaCertificado();
    std::string esperadaExp;
    ASSERT_EQ(executa("openssl x509 -enddate -noout -dateopt iso_8601 -in cert_orig.pem", &esperadaExp), 0);
    // "notAfter=2027-01-13 13:44:18Z" -> "270113134418Z"
    std::string digitos;
    for (char c : esperadaExp.substr(strlen("notAfter=")))
        if (isdigit(static_cast<unsigned char>(c))) digitos += c;
    std::string expiracaoEsperada = digitos.substr(2, 12) + "Z";

    for (bool legado : {false, true}) {
        std::string bundle = criaBundle(legado ? "legado.p12" : "moderno.p12", legado);
        if (legado) {
            // Proof that this bundle needs the legacy algorithms.
            EXPECT_NE(executa("openssl pkcs12 -in legado.p12 -noout -passin pass:senha123"), 0);
        }
        char *privada = nullptr, *publica = nullptr, *expiracao = nullptr;
        ASSERT_EQ(seguranca_obtem_privkey_pubkey_expiracao_certificado(
                      reinterpret_cast<unsigned char*>(&bundle[0]), bundle.size(), "senha123", &privada, &publica,
                      &expiracao),
                  0)
            << (legado ? "legado" : "moderno");
        ASSERT_NE(privada, nullptr);
        ASSERT_NE(publica, nullptr);
        ASSERT_NE(expiracao, nullptr);
        EXPECT_EQ(std::string(publica), publicaEsperada);
        EXPECT_EQ(std::string(expiracao), expiracaoEsperada);
        EXPECT_NE(strstr(privada, "-----BEGIN PRIVATE KEY-----"), nullptr);
        escreverArquivo(raiz + "privada_lida.pem", privada);
        std::string publicaDaPrivada;
        ASSERT_EQ(executa("openssl pkey -in privada_lida.pem -pubout", &publicaDaPrivada), 0);
        EXPECT_EQ(publicaDaPrivada, publicaEsperada);
        free(privada);
        free(publica);
        free(expiracao);

        // The single-key readers give the same texts.
        char* so = nullptr;
        ASSERT_EQ(seguranca_obtem_pubkey_certificado(reinterpret_cast<unsigned char*>(&bundle[0]), bundle.size(),
                                                     "senha123", &so),
                  0);
        EXPECT_EQ(std::string(so), publicaEsperada);
        free(so);
        so = nullptr;
        ASSERT_EQ(seguranca_obtem_privkey_certificado(reinterpret_cast<unsigned char*>(&bundle[0]), bundle.size(),
                                                      "senha123", &so),
                  0);
        EXPECT_NE(strstr(so, "PRIVATE KEY"), nullptr);
        free(so);
    }
}

TEST_F(Criptografia, BundleSenhaErradaOuDanificado) {
    criaCertificado();
    std::string bundle = criaBundle("moderno.p12", false);
    char *privada = nullptr, *publica = nullptr, *expiracao = nullptr;
    unsigned char* dados = reinterpret_cast<unsigned char*>(&bundle[0]);
    EXPECT_EQ(seguranca_obtem_privkey_pubkey_expiracao_certificado(dados, bundle.size(), "errada", &privada, &publica,
                                                                   &expiracao),
              -2);
    EXPECT_EQ(privada, nullptr);
    EXPECT_EQ(publica, nullptr);
    EXPECT_EQ(expiracao, nullptr);
    EXPECT_EQ(seguranca_obtem_privkey_certificado(dados, bundle.size(), "errada", &privada), -2);
    EXPECT_EQ(privada, nullptr);

    std::string lixo = "isto nao e um PKCS#12";
    EXPECT_EQ(seguranca_obtem_privkey_pubkey_expiracao_certificado(reinterpret_cast<unsigned char*>(&lixo[0]),
                                                                   lixo.size(), "x", &privada, &publica, &expiracao),
              1);
    // Truncated: undecodable as well.
    EXPECT_EQ(seguranca_obtem_privkey_pubkey_expiracao_certificado(dados, bundle.size() / 2, "senha123", &privada,
                                                                   &publica, &expiracao),
              1);
    EXPECT_EQ(seguranca_obtem_privkey_pubkey_expiracao_certificado(nullptr, 0, "x", &privada, &publica, &expiracao),
              1);
    EXPECT_EQ(privada, nullptr);
    EXPECT_EQ(seguranca_obtem_pubkey_certificado(dados, 3, "x", &publica), 1);

    // A bundle with a certificate but no key: no key, status 1, nothing returned.
    ASSERT_EQ(executa("openssl pkcs12 -export -nokeys -in cert_orig.pem -out semchave.p12 -passout pass:senha123"),
              0);
    std::string semChave = lerArquivo(raiz + "semchave.p12");
    EXPECT_EQ(seguranca_obtem_privkey_pubkey_expiracao_certificado(reinterpret_cast<unsigned char*>(&semChave[0]),
                                                                   semChave.size(), "senha123", &privada, &publica,
                                                                   &expiracao),
              1);
    EXPECT_EQ(expiracao, nullptr);
}

TEST_F(Criptografia, FalhasVaoAoLogSemSegredos) {
    criaCertificado();
    std::string bundle = criaBundle("moderno.p12", false, "senhaSecreta77");
    Logger.inicia();
    char *privada = nullptr, *publica = nullptr, *expiracao = nullptr;
    EXPECT_EQ(seguranca_obtem_privkey_pubkey_expiracao_certificado(reinterpret_cast<unsigned char*>(&bundle[0]),
                                                                   bundle.size(), "senhaErrada55", &privada,
                                                                   &publica, &expiracao),
              -2);
    char dados[] = "x";
    char lixo[] = "nao e uma chave";
    EXPECT_EQ(AssinaDados(dados, 1, nullptr, nullptr, lixo), nullptr);
    Logger.sincroniza();

    std::string log = lerArquivo(Logger.caminhoAtual());
    const char* nome = "seguranca_obtem_privkey_pubkey_expiracao_certificado";
    EXPECT_NE(log.find(std::string(nome) + " - OPENSSL_VERSION=OpenSSL 3"), std::string::npos) << log;
    EXPECT_NE(log.find(std::string(nome) + " 1 - Erro PKCS12_parse: "), std::string::npos) << log;
    EXPECT_NE(log.find(std::string(nome) + " 2 - Erro PKCS12_parse: "), std::string::npos) << log;
    EXPECT_NE(log.find("Não foi possível resgatar chave privada para assinar"), std::string::npos) << log;
    EXPECT_EQ(log.find("senhaErrada55"), std::string::npos);
    EXPECT_EQ(log.find("senhaSecreta77"), std::string::npos);
}

TEST_F(Criptografia, InstalaCertificadoEAssinaComArquivoDeChave) {
    criaCertificado();
    std::string bundle = criaBundle("legado.p12", true);
    ASSERT_EQ(mkdir("certificados", 0700), 0);
    ASSERT_EQ(seguranca_carrega_certificado(reinterpret_cast<unsigned char*>(&bundle[0]), bundle.size(), "senha123",
                                            nullptr, nullptr),
              0);

    for (const char* arquivo : {"certificados/certificado.crt", "cert.pem", "certificados/privada.pem",
                                "publica_descriptografada.pem"}) {
        struct stat st;
        ASSERT_EQ(stat(arquivo, &st), 0) << arquivo;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << arquivo;
    }
    EXPECT_EQ(lerArquivo(raiz + "certificados/certificado.crt"), lerArquivo(raiz + "cert_orig.pem"));
    EXPECT_EQ(lerArquivo(raiz + "publica_descriptografada.pem"), publicaEsperada);

    // The key is on disk only encrypted, under the pass phrase.
    std::string chaveArquivo = lerArquivo(raiz + "certificados/privada.pem");
    EXPECT_NE(chaveArquivo.find("ENCRYPTED PRIVATE KEY"), std::string::npos);
    EXPECT_EQ(chaveArquivo.find("BEGIN PRIVATE KEY"), std::string::npos);
    std::string publica;
    ASSERT_EQ(executa(std::string("openssl pkey -in certificados/privada.pem -pubout -passin pass:") + senhaPadrao,
                      &publica),
              0);
    EXPECT_EQ(publica, publicaEsperada);

    char* pem = seguranca_chaveprivada_base();
    ASSERT_NE(pem, nullptr);
    EXPECT_NE(strstr(pem, "-----BEGIN PRIVATE KEY-----"), nullptr);
    free(pem);

    // Without a key text, AssinaDados signs with the key file.
    std::string dados = "texto assinado com a chave do arquivo";
    escreverArquivo(raiz + "dados.txt", dados);
    char* assinatura = AssinaDados(&dados[0], static_cast<int>(dados.size()), const_cast<char*>("rsa-sha1"),
                                   nullptr, nullptr);
    ASSERT_NE(assinatura, nullptr);
    escreverArquivo(raiz + "assinatura.b64", assinatura);
    free(assinatura);
    ASSERT_EQ(executa("openssl base64 -d -A -in assinatura.b64 -out assinatura.bin"), 0);
    EXPECT_EQ(executa("openssl dgst -sha1 -verify publica_descriptografada.pem -signature assinatura.bin dados.txt"),
              0);

    // Under another pass phrase the file does not open.
    setenv("KOVRENA_SENHA_CHAVE_PRIVADA", "outra senha", 1);
    seguranca_esquece_segredos();
    EXPECT_EQ(seguranca_chaveprivada_base(), nullptr);
}

TEST_F(Criptografia, SenhaDoArquivoDeChavePorVariavel) {
    criaCertificado();
    std::string bundle = criaBundle("moderno.p12", false);
    setenv("KOVRENA_SENHA_CHAVE_PRIVADA", "senha da implantacao", 1);
    seguranca_esquece_segredos();
    ASSERT_EQ(seguranca_carrega_certificado(reinterpret_cast<unsigned char*>(&bundle[0]), bundle.size(), "senha123",
                                            "privada.pem", "certificado.crt"),
              0);
    EXPECT_EQ(executa("openssl pkey -in privada.pem -noout -passin 'pass:senha da implantacao'"), 0);
    EXPECT_NE(executa(std::string("openssl pkey -in privada.pem -noout -passin pass:") + senhaPadrao), 0);

    // Wrong bundle password: nothing written, -1.
    EXPECT_EQ(seguranca_carrega_certificado(reinterpret_cast<unsigned char*>(&bundle[0]), bundle.size(), "errada",
                                            "outra.pem", "outro.crt"),
              -1);
    EXPECT_FALSE(existe(raiz + "outra.pem"));
}

// ---------------------------------------------------------------------------
// Certificate files

TEST_F(Criptografia, HashDeCertificadoERehash) {
    criaCertificado();
    std::string saida;
    ASSERT_EQ(executa("openssl x509 -subject_hash -noout -in cert_orig.pem", &saida), 0);
    unsigned long esperado = strtoul(saida.c_str(), nullptr, 16);
    char caminho[] = "cert_orig.pem";
    EXPECT_EQ(CertificadoHash(caminho), esperado);
    char ausente[] = "nao_existe.pem";
    EXPECT_EQ(CertificadoHash(ausente), 0u);
    char invalido[] = "chave.pem";
    EXPECT_EQ(CertificadoHash(invalido), 0u);

    std::string dir = raiz + "cas/";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    escreverArquivo(dir + "ac.pem", lerArquivo(raiz + "cert_orig.pem"));
    escreverArquivo(dir + "leiame.txt", "nada");
    escreverArquivo(dir + "deadbeef.0", "velho");
    EXPECT_EQ(rehash(&dir[0]), 1);
    EXPECT_FALSE(existe(dir + "deadbeef.0"));
    char link[32];
    snprintf(link, sizeof link, "%08lx.0", esperado);
    char destino[256] = {0};
    ASSERT_GT(readlink((dir + link).c_str(), destino, sizeof destino - 1), 0);
    EXPECT_STREQ(destino, "ac.pem");
}

TEST_F(Criptografia, TextosDeCertificado) {
    criaCertificado();
    std::string der;
    ASSERT_EQ(executa("openssl x509 -in cert_orig.pem -outform DER | openssl base64 -A", &der), 0);
    char* b = seguranca_certificado_base64("cert_orig.pem");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string(b), semQuebraFinal(der));
    free(b);
    EXPECT_EQ(seguranca_certificado_base64("nao_existe.pem"), nullptr);

    EXPECT_EQ(seguranca_certificado_base(), nullptr);
    ASSERT_EQ(mkdir("certificados", 0700), 0);
    escreverArquivo(raiz + "certificados/certificado.crt", "texto do certificado");
    char* texto = seguranca_certificado_base();
    ASSERT_NE(texto, nullptr);
    EXPECT_STREQ(texto, "texto do certificado");
    free(texto);

    escreverArquivo(raiz + "ola.txt", "hello");
    std::string caminho = raiz + "ola.txt";
    b = le_arquivo_base64(&caminho[0]);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b, "aGVsbG8=");
    free(b);

    // A PEM whose body stands on one line comes back as openssl writes it.
    std::string original = lerArquivo(raiz + "cert_orig.pem");
    std::string umaLinha;
    for (size_t i = 0; i < original.size(); i++) {
        if (original[i] != '\n') {
            umaLinha += original[i];
            continue;
        }
        // Keep the breaks after the header and before the footer only.
        bool aposCabecalho = umaLinha.size() >= 5 && umaLinha.compare(umaLinha.size() - 5, 5, "-----") == 0 &&
                             umaLinha.find("BEGIN") != std::string::npos && umaLinha.find("END") == std::string::npos;
        bool antesRodape = original.compare(i + 1, 8, "-----END") == 0;
        if (aposCabecalho || antesRodape || i + 1 == original.size()) umaLinha += '\n';
    }
    ASSERT_EQ(std::count(umaLinha.begin(), umaLinha.end(), '\n'), 3);
    char* formatado = FormataCertificado(strdup(umaLinha.c_str()));
    EXPECT_EQ(std::string(formatado), original);
    free(formatado);

    // Already wrapped (body interrupted) or not PEM: the same block back.
    char* mesmo = strdup(original.c_str());
    EXPECT_EQ(FormataCertificado(mesmo), mesmo);
    free(mesmo);
    mesmo = strdup("sem cabecalho");
    EXPECT_EQ(FormataCertificado(mesmo), mesmo);
    free(mesmo);
    EXPECT_EQ(FormataCertificado(nullptr), nullptr);
}

TEST(NomeEstado, TabelaPorCodigo) {
    struct {
        const char* codigo;
        const char* nome;
    } casos[] = {{"35", "São Paulo"},  {"11", "Rondônia"},       {"29", "Bahia"},   {"43", "Rio Grande do Sul"},
                 {"50", "Mato Grosso do Sul"}, {"53", "Distrito Federal"}, {"00", nullptr}, {"19", nullptr},
                 {"60", nullptr},      {"3", nullptr},              {"355", nullptr},  {"SP", nullptr}};
    for (const auto& c : casos) {
        const char* nome = recupera_nome_estado(const_cast<char*>(c.codigo));
        if (c.nome == nullptr) EXPECT_EQ(nome, nullptr) << c.codigo;
        else EXPECT_STREQ(nome, c.nome) << c.codigo;
    }
    // Every state of the IBGE table has a name.
    char codigo[3];
    for (int i = 0; uf_codigo[i] != 0; i++) {
        snprintf(codigo, sizeof codigo, "%d", uf_codigo[i]);
        EXPECT_NE(recupera_nome_estado(codigo), nullptr) << codigo;
    }
    EXPECT_EQ(recupera_nome_estado(nullptr), nullptr);
}

}  // namespace

// Processes that start at once on a fresh machine agree on one deployment
// key: the first makes the owner-only file, the others read it.
TEST_F(Criptografia, ChaveDaInstalacaoUmaSoEntreProcessos) {
    const std::string arquivo = app + "chave_protecao";
    ASSERT_FALSE(existe(arquivo));
    const int N = 6;
    std::vector<pid_t> filhos;
    for (int i = 0; i < N; i++) {
        pid_t p = fork();
        ASSERT_GE(p, 0);
        if (p == 0) {
            std::vector<unsigned char> c;
            int r = protege("um segredo", c);
            FILE* f = fopen((raiz + "filho" + std::to_string(i)).c_str(), "w");
            if (f) {
                fputs(r == 0 ? hex(c.data(), c.size()).c_str() : "falha", f);
                fclose(f);
            }
            _exit(0);
        }
        filhos.push_back(p);
    }
    for (pid_t p : filhos) {
        int status = 0;
        ASSERT_EQ(waitpid(p, &status, 0), p);
    }
    struct stat st;
    ASSERT_EQ(stat(arquivo.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777u, 0600u);
    const std::string esperado = cifradoOpenssl("um segredo", chaveDaInstalacao().c_str());
    EXPECT_NE(esperado, cifradoOpenssl("um segredo", chavePadraoHex));
    for (int i = 0; i < N; i++) EXPECT_EQ(lerArquivo(raiz + "filho" + std::to_string(i)), esperado) << i;
    // No temporary file left beside the databases.
    std::string lista;
    ASSERT_EQ(executa("ls '" + app + "' | grep -c chave_protecao", &lista), 0);
    EXPECT_EQ(lista, "1\n");
}
