#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "foundation/arquivos.h"
#include "foundation/documento_xml.h"
#include "foundation/texto.h"
#include "teste_nfe.h"

using teste_nfe::nfce;

namespace {

std::string valor(DocumentoXML* d, const char* nome) {
    char* v = d->xpath("//*[local-name()='%s']", nome);
    return v ? v : "";
}

std::string idDe(DocumentoXML* d) {
    char* v = d->xpath("//*[local-name()='infNFe']/@Id");
    return v ? v : "";
}

// Check digit of the key computed apart from the library.
// The check digits of several keys, one python run for all of them.
std::vector<int> dvsPython(const std::vector<std::string>& digitos43) {
    std::string argumentos;
    for (const std::string& d : digitos43) argumentos += " " + d;
    std::istringstream r(teste_nfe::executa(
        "python3 -c \"import sys\nfor s in sys.argv[1:]:\n t=0\n p=2\n for c in reversed(s):\n  t+=p*int(c)\n"
        "  p=2 if p==9 else p+1\n r=t%11\n print(11-r if r>1 else 0)\"" + argumentos));
    std::vector<int> dvs;
    for (int dv; r >> dv;) dvs.push_back(dv);
    return dvs;
}

int dvPython(const std::string& digitos43) {
    std::vector<int> dvs = dvsPython({digitos43});
    return dvs.empty() ? -1 : dvs[0];
}

std::string sha1Python(const std::string& texto) {
    std::string r = teste_nfe::executa("python3 -c \"import hashlib,sys;print(hashlib.sha1(sys.argv[1].encode()).hexdigest())\" '" +
                                       texto + "'");
    while (!r.empty() && r.back() == '\n') r.pop_back();
    return r;
}

struct Construtor {
    explicit Construtor(const std::string& xml, int tipo = 1) : nf(tipo) {
        std::string copia = xml;
        nf.entradaDados(&copia[0]);
    }
    DocumentoXML* constroi(int incrementar = 1) {
        nf.novoDocumento();
        return nf.documentoNFCe(incrementar);
    }
    NFCe nf;
};

}  // namespace

TEST(DigitoVerificador, ConfereComPython) {
    const char* casos[] = {"3524051122233300018165001000000123100015744", "0000000000000000000000000000000000000000000",
                           "5206043300991100250655012000000780026730161", "9999999999999999999999999999999999999999999"};
    std::vector<int> esperados = dvsPython(std::vector<std::string>(std::begin(casos), std::end(casos)));
    ASSERT_EQ(esperados.size(), std::size(casos));
    for (size_t i = 0; i < esperados.size(); i++)
        EXPECT_EQ(esperados[i], NFCe::digitoVerificador(casos[i], strlen(casos[i]))) << casos[i];
    // The layout manual's example key: 52 0604 33009911002506 55 012 000000780 0 26730161, digit 5.
    EXPECT_EQ(5, NFCe::digitoVerificador("5206043300991100250655012000000780026730161", 43));
}

TEST(ValidaDocumentos, CnpjECpf) {
    struct {
        const char* cnpj;
        int esperado;
    } cnpjs[] = {{"11222333000181", 1}, {"00000000000000", -1}, {"11222333000191", -1},
                 {"11222333000182", -2}, {"1122233300018", -3}, {"1122233300018A", -3}};
    for (auto& c : cnpjs) EXPECT_EQ(c.esperado, valida_cnpj((char*)c.cnpj)) << c.cnpj;
    struct {
        const char* cpf;
        int esperado;
    } cpfs[] = {{"52998224725", 0}, {"00000000000", 0}, {"52998224735", -1}, {"52998224726", -2}, {"5299822472", -3}};
    for (auto& c : cpfs) EXPECT_EQ(c.esperado, valida_cpf((char*)c.cpf)) << c.cpf;
    EXPECT_EQ(1, valida_ie((char*)"qualquer", (char*)"35"));
}

TEST_F(TesteNFe, ConstroiNFCeOnlineComChaveNumeroEQRCode) {
    Construtor c(nfce());
    DocumentoXML* d = c.constroi();
    ASSERT_NE(nullptr, d) << c.nf.codigoErro() << " " << c.nf.mensagemErro();
    EXPECT_EQ("1", valor(d, "nNF"));
    EXPECT_EQ("1", valor(d, "serie"));
    std::string id = idDe(d);
    ASSERT_EQ(47u, id.size());
    std::string chave = id.substr(3);
    EXPECT_EQ(chave, c.nf.chave());
    EXPECT_EQ("352405" + std::string(teste_nfe::CNPJ_EMIT) + "65" + "001" + "000000001" + "1", chave.substr(0, 35));
    EXPECT_EQ(valor(d, "cNF"), chave.substr(35, 8));
    EXPECT_EQ(std::to_string(dvPython(chave.substr(0, 43))), chave.substr(43));
    EXPECT_EQ(valor(d, "cDV"), chave.substr(43));

    std::string qr = valor(d, "qrCode");
    std::string esperado = std::string(teste_nfe::URL_QR) + "?p=" + chave + "|2|2|1|" +
                           sha1Python(chave + "|2|2|1" + teste_nfe::CSC);
    EXPECT_EQ(esperado, qr);
    EXPECT_EQ(teste_nfe::URL_CHAVE, valor(d, "urlChave"));
    EXPECT_EQ("", valor(d, "Signature"));
    EXPECT_EQ(nullptr, d->xpath("//*[local-name()='Signature']"));
    EXPECT_EQ(0, c.nf.codigoErro());
    EXPECT_TRUE(c.nf.numeroGravado);

    // The secret stays out of the log and the debug copy (owner-only).
    std::string copia = base + "debug/ultimoDocConvertido3NFCe.xml";
    ASSERT_TRUE(existe(copia));
    struct stat st;
    ASSERT_EQ(0, stat(copia.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_EQ(std::string::npos, lerArquivo(copia).find(teste_nfe::CSC));
    EXPECT_EQ(std::string::npos, textoLog().find(teste_nfe::CSC));

    // A second call hands the same document, no new number.
    EXPECT_EQ(d, c.nf.documentoNFCe(1));
    Construtor outro(nfce());
    DocumentoXML* d2 = outro.constroi();
    ASSERT_NE(nullptr, d2);
    EXPECT_EQ("2", valor(d2, "nNF"));
}

TEST_F(TesteNFe, ConstruidasPassamNoEsquemaOficial) {
    std::string esquema = teste_nfe::esquemaNFe();
    if (esquema.empty()) GTEST_SKIP() << "pacote oficial de esquemas ausente";
    snprintf(empresa->RESPONSAVELTECNICO_CNPJ, 15, "%s", "99999999000191");
    snprintf(empresa->RESPONSAVELTECNICO_CONTATO, 100, "Fulano");
    snprintf(empresa->RESPONSAVELTECNICO_EMAIL, 100, "a@b.com");
    snprintf(empresa->RESPONSAVELTECNICO_FONE, 20, "11999999999");
    snprintf(empresa->RESPONSAVELTECNICO_IDCSRT, 10, "01");
    snprintf(empresa->RESPONSAVELTECNICO_CSRT, 50, "CSRTSECRETO123");
    const std::string nfref = "<NFref><refNFe>35240511222333000181650010000000011000000010</refNFe></NFref>";
    struct Caso {
        const char* nome;
        std::string xml;
        bool contingencia;
        int tipo;
    } casos[] = {
        {"online", nfce(), false, 1},
        {"contingencia", nfce(nfref), true, 1},
        {"nfe", nfce("", "", "", "", "55"), false, 11},
    };
    for (auto& caso : casos) {
        if (caso.contingencia) parametro("CONTINGENCIA_XJUST", "Sem conexao & rede");
        Construtor c(caso.xml, caso.tipo);
        if (caso.contingencia) c.nf.modoContingencia(false);
        DocumentoXML* d = c.constroi();
        ASSERT_NE(nullptr, d) << caso.nome << " " << c.nf.codigoErro();
        std::string texto = d->dados();
        std::string chave = c.nf.chave();
        // The CSRT never travels; its hash does.
        EXPECT_EQ(std::string::npos, texto.find("CSRTSECRETO123")) << caso.nome;
        std::string hash = teste_nfe::executa("python3 -c \"import hashlib,base64,sys;print(base64.b64encode("
                                              "hashlib.sha1(sys.argv[1].encode()).digest()).decode())\" 'CSRTSECRETO123" +
                                              chave + "'");
        hash.pop_back();
        EXPECT_EQ(hash, valor(d, "hashCSRT")) << caso.nome;
        if (caso.contingencia) {
            EXPECT_EQ("9", valor(d, "tpEmis"));
            EXPECT_EQ("Sem conexao & rede", valor(d, "xJust"));
            EXPECT_NE(std::string::npos, texto.find("</verProc><dhCont>"));
        }
        if (caso.tipo == 11) {
            EXPECT_EQ(std::string::npos, texto.find("infNFeSupl"));
        }
        // Put the empty skeleton back, as a signer would fill it.
        std::string esqueleto = nfce().substr(nfce().find("<Signature"));
        esqueleto = esqueleto.substr(0, esqueleto.find("</NFe>"));
        size_t fim = texto.rfind("</NFe>");
        ASSERT_NE(std::string::npos, fim);
        texto.insert(fim, esqueleto);
        std::string arquivo = raiz + caso.nome + ".xml";
        escreverArquivo(arquivo, texto);
        int rc = -1;
        std::string saida = executa("xmllint --noout --nonet --schema '" + esquema + "' '" + arquivo + "' 2>&1", &rc);
        EXPECT_EQ(0, rc) << caso.nome << ": " << saida;
        parametro("CONTINGENCIA_XJUST", "NULL");
    }
}

TEST_F(TesteNFe, QRCodeV2OfflineUsaDigestEmHexadecimal) {
    Construtor c(nfce());
    c.nf.modoContingencia(false);
    DocumentoXML* d = c.constroi();
    ASSERT_NE(nullptr, d) << c.nf.codigoErro();
    std::string chave = c.nf.chave();
    std::string qr = valor(d, "qrCode");
    // Without a signature the digest of infNFe stands in.
    std::string partes = qr.substr(qr.find("?p=") + 3);
    std::string campos = partes.substr(0, partes.rfind('|'));
    std::string digest = partes.substr(partes.rfind('|') + 1);
    EXPECT_EQ(sha1Python(campos + teste_nfe::CSC), digest);
    EXPECT_EQ(0u, campos.find(chave + "|2|2|17|10.00|"));
    std::string hex = campos.substr(campos.find("|10.00|") + 7);
    hex = hex.substr(0, hex.find('|'));
    EXPECT_EQ(56u, hex.size());
}

TEST_F(TesteNFe, QRCodeV3OnlineEOfflineAssinado) {
    std::string chavePem = raiz + "chave.pem", publica = raiz + "publica.pem";
    int rc = -1;
    executa("openssl genrsa -out '" + chavePem + "' 2048 2>/dev/null && openssl rsa -in '" + chavePem +
                "' -pubout -out '" + publica + "' 2>/dev/null",
            &rc);
    ASSERT_EQ(0, rc);
    snprintf(empresa->DATA_VIGENCIA_QRV3, sizeof(empresa->DATA_VIGENCIA_QRV3), "20000101");
    ASSERT_EQ(0, empresa->setEncryptedPkcs12(lerArquivo(chavePem).c_str()));

    Construtor on(nfce());
    DocumentoXML* d = on.constroi();
    ASSERT_NE(nullptr, d) << on.nf.codigoErro();
    EXPECT_EQ(std::string(teste_nfe::URL_QR) + "?p=" + std::string(on.nf.chave()) + "|3|2", valor(d, "qrCode"));

    struct {
        std::string dest;
        std::string sufixo;
    } casos[] = {{"", "||"}, {"<dest><CPF>52998224725</CPF><indIEDest>9</indIEDest></dest>", "|2|52998224725"}};
    for (auto& caso : casos) {
        Construtor off(nfce("", caso.dest));
        off.nf.modoContingencia(false);
        DocumentoXML* o = off.constroi();
        ASSERT_NE(nullptr, o) << off.nf.codigoErro();
        std::string qr = valor(o, "qrCode");
        std::string p = qr.substr(qr.find("?p=") + 3);
        std::string assinado = p.substr(0, p.rfind('|'));
        std::string assinatura = p.substr(p.rfind('|') + 1);
        EXPECT_EQ(std::string(off.nf.chave()) + "|3|2|17|10.00" + caso.sufixo, assinado);
        escreverArquivo(raiz + "dados", assinado);
        escreverArquivo(raiz + "sig.b64", assinatura + "\n");
        executa("openssl base64 -d -A -in '" + raiz + "sig.b64' -out '" + raiz + "sig'");
        std::string saida = executa("openssl dgst -sha1 -verify '" + publica + "' -signature '" + raiz + "sig' '" +
                                    raiz + "dados' 2>&1", &rc);
        EXPECT_EQ(0, rc) << saida;
    }
}

TEST_F(TesteNFe, SemCSCOuCertificado464EModelo55Intocado) {
    empresa->CSCSEFAZ[0] = '\0';
    Construtor v2(nfce());
    EXPECT_EQ(nullptr, v2.constroi());
    EXPECT_EQ(464, v2.nf.codigoErro());
    EXPECT_STREQ("", v2.nf.mensagemErro());

    snprintf(empresa->DATA_VIGENCIA_QRV3, sizeof(empresa->DATA_VIGENCIA_QRV3), "20000101");
    Construtor v3(nfce());
    EXPECT_EQ(nullptr, v3.constroi());
    EXPECT_EQ(464, v3.nf.codigoErro());

    Construtor nfe(nfce("", "", "", "", "55"), 11);
    DocumentoXML* d = nfe.constroi();
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(nullptr, d->xpath("//*[local-name()='infNFeSupl']"));
}

// Signed with a throw-away key, the built NFC-e passes the schema; a signed
// input keeps its signature, with infNFeSupl placed before it.
TEST_F(TesteNFe, AssinadaComXmlsec1MantemAssinatura) {
    std::string esquema = teste_nfe::esquemaNFe();
    if (esquema.empty()) GTEST_SKIP() << "pacote oficial de esquemas ausente";
    int rc = -1;
    executa("cd '" + raiz + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem -days 2 "
            "-subj /CN=teste 2>/dev/null", &rc);
    ASSERT_EQ(0, rc);
    Construtor c(nfce());
    DocumentoXML* d = c.constroi();
    ASSERT_NE(nullptr, d);
    std::string texto = d->dados();
    std::string esqueleto = nfce().substr(nfce().find("<Signature"));
    esqueleto = esqueleto.substr(0, esqueleto.find("</NFe>"));
    std::string id = "NFe" + std::string(c.nf.chave());
    size_t p = esqueleto.find("#NFe");
    esqueleto.replace(p + 1, 47, id);
    texto.insert(texto.rfind("</NFe>"), esqueleto);
    escreverArquivo(raiz + "nao_assinada.xml", texto);
    std::string saida = executa("cd '" + raiz + "' && xmlsec1 --sign --privkey-pem k.pem,c.pem --id-attr:Id infNFe "
                                "--output assinada.xml nao_assinada.xml 2>&1", &rc);
    ASSERT_EQ(0, rc) << saida;
    saida = executa("xmllint --noout --nonet --schema '" + esquema + "' '" + raiz + "assinada.xml' 2>&1", &rc);
    EXPECT_EQ(0, rc) << saida;

    // Loaded again without its supplement: the filled signature stays, the
    // new supplement goes right after infNFe.
    std::string assinada = lerArquivo(raiz + "assinada.xml");
    size_t ini = assinada.find("<infNFeSupl>"), fim = assinada.find("</infNFeSupl>");
    ASSERT_NE(std::string::npos, ini);
    assinada.erase(ini, fim + 13 - ini);
    parametro("AUTO_PREENCHE", "0");
    Construtor de(assinada);
    DocumentoXML* r = de.constroi();
    ASSERT_NE(nullptr, r) << de.nf.codigoErro();
    std::string t = r->dados();
    EXPECT_NE(std::string::npos, t.find("</infNFe><infNFeSupl>"));
    EXPECT_NE(std::string::npos, t.find("</infNFeSupl><Signature"));
    EXPECT_NE("", valor(r, "SignatureValue"));
    parametro("AUTO_PREENCHE", "NULL");
}

TEST_F(TesteNFe, CertificadoVencidoOuDeOutroCNPJDa103) {
    ConfigEmpresaDB db;
    Empresa* e = db.BuscaEmpresa(teste_nfe::CNPJ_EMIT, 2);
    ASSERT_NE(nullptr, e);
    struct {
        const char* validade;
        int codigo;
    } casos[] = {
        {"2099-01-01T03:00:00-00:00|11222333000181", 0},
        {"2020-01-01T03:00:00-00:00|11222333000181", 103},
        {"2099-01-01T03:00:00-00:00|99999999000191", 103},
    };
    for (auto& caso : casos) {
        guardaValidade(e, caso.validade);
        ASSERT_TRUE(db.AtualizaDadosConsultaCertificadoEmpresa(e));
        Construtor c(nfce());
        DocumentoXML* d = c.constroi();
        EXPECT_EQ(caso.codigo, d ? 0 : c.nf.codigoErro()) << caso.validade;
    }
    // Until the moment minus three hours, local clock.
    guardaValidade(e, "2026-05-11T02:59:59-00:00|11222333000181");
    ASSERT_TRUE(db.AtualizaDadosConsultaCertificadoEmpresa(e));
    fixaFuso("America/Sao_Paulo");
    ambiente->congela(1778468398);   // 2026-05-10 23:59:58 -03:00
    EXPECT_TRUE(geral.verificaValidadeCertificado(teste_nfe::CNPJ_EMIT, 2));
    ambiente->congela(1778468400);
    EXPECT_FALSE(geral.verificaValidadeCertificado(teste_nfe::CNPJ_EMIT, 2));
}

// Stamps carry the zone's real sign; numbers are written the same under a
// Brazilian locale.
TEST_F(TesteNFe, CarimboComSinalEEmLocalePtBR) {
    struct {
        const char* tz;
        const char* sufixo;
    } casos[] = {{"America/Sao_Paulo", "-03:00"}, {"Asia/Tokyo", "+09:00"}, {"UTC", "+00:00"}};
    ambiente->congela(1715940000);
    for (auto& c : casos) {
        fixaFuso(c.tz);
        std::string s = nfe_xml::carimboDataHora();
        EXPECT_EQ(25u, s.size()) << c.tz;
        EXPECT_EQ(c.sufixo, s.substr(19)) << c.tz;
    }
    fixaFuso("America/Sao_Paulo");
    ambiente->descongela();
    const char* anterior = setlocale(LC_ALL, nullptr);
    std::string guardado = anterior ? anterior : "C";
    if (!setlocale(LC_ALL, "pt_BR.UTF-8")) GTEST_SKIP() << "locale pt_BR.UTF-8 ausente";
    Construtor c(nfce());
    c.nf.modoContingencia(false);
    DocumentoXML* d = c.constroi();
    setlocale(LC_ALL, guardado.c_str());
    ASSERT_NE(nullptr, d) << c.nf.codigoErro();
    EXPECT_NE(std::string::npos, valor(d, "qrCode").find("|10.00|"));
    EXPECT_EQ("-03:00", valor(d, "dhCont").substr(19));
}

// Every build is checked against the built-in schema, with no file on disk:
// an unsigned build passes (the skeleton stands in for the check and is
// gone again), a broken one is refused with the validator's first message
// and gives its number back.
TEST_F(TesteNFe, VerificacaoDeEsquemaComEsqueletoReposto) {
    ASSERT_EQ(0, arquivosXsdValidacaoExistem());
    {
        Construtor c(nfce());
        DocumentoXML* d = c.constroi();
        ASSERT_NE(nullptr, d) << c.nf.mensagemErro();
        EXPECT_EQ(std::string::npos, std::string(d->dados()).find("Signature"));
        EXPECT_EQ(std::string::npos, textoLog().find("DETECTADA FALHA NO SCHEMA XML"));
        EXPECT_EQ("1", valor(d, "nNF"));
    }
    std::string xml = nfce();
    xml.replace(xml.find("<cMunFG>3550308</cMunFG>"), 24, "<cMunFG>abc</cMunFG>");
    Construtor ruim(xml);
    EXPECT_EQ(nullptr, ruim.constroi());
    EXPECT_EQ(215, ruim.nf.codigoErro());
    EXPECT_EQ(0u, std::string(ruim.nf.mensagemErro()).find("Rejeição: Falha no schema XML: Element 'cMunFG': [facet 'pattern'] The value 'abc'"))
        << ruim.nf.mensagemErro();
    EXPECT_NE(std::string::npos, textoLog().find("DETECTADA FALHA NO SCHEMA XML"));
    Construtor seguinte(nfce());
    ASSERT_NE(nullptr, seguinte.constroi());
    EXPECT_EQ("2", valor(seguinte.nf.documentoNFCe(1), "nNF"));

    // A message quoting a long value is cut between characters.
    std::string longo = nfce(), cpl;
    for (int i = 0; i < 1000; i++) cpl += "\xC3\xA9";   // é
    // The layout's text ends in a visible character.
    longo.replace(longo.find("</pag>"), 6, "</pag><infAdic><infCpl>" + cpl + " </infCpl></infAdic>");
    Construtor comprido(longo);
    EXPECT_EQ(nullptr, comprido.constroi());
    std::string m = comprido.nf.mensagemErro();
    EXPECT_EQ(0u, m.find("Rejeição: Falha no schema XML: Element 'infCpl'")) << m.substr(0, 80);
    EXPECT_GT(m.size(), 990u);
    EXPECT_LT(m.size(), 1000u);
    EXPECT_EQ(m, comoUTF8(m.data(), m.data() + m.size()));
}

// Without a company identifier the one of an older QR text is kept; a text
// that ends right after "cIdToken" is read within its bounds.
TEST_F(TesteNFe, IdentificadorDoCSCDeUmQRCodeAnterior) {
    empresa->IDTOKENCSCSEFAZ = 0;
    struct {
        const char* antigo;
        const char* id;
    } casos[] = {
        {"https://x?chNFe=1&cIdToken=000007&cHashQRCode=ab", "7"},
        {"https://x?p=1|2|2|000005|abc", "5"},
        {"https://x?cIdToken", "1"},
        {"", "1"},
    };
    for (auto& c : casos) {
        std::string xml = nfce(), antigo = c.antigo;
        for (size_t p = 0; (p = antigo.find('&', p)) != std::string::npos; p += 5) antigo.replace(p, 1, "&amp;");
        xml.insert(xml.find("<Signature"), std::string("<infNFeSupl><qrCode>") + antigo +
                                               "</qrCode><urlChave>x</urlChave></infNFeSupl>");
        Construtor b(xml);
        DocumentoXML* d = b.constroi();
        ASSERT_NE(nullptr, d) << c.antigo;
        std::string qr = valor(d, "qrCode");
        std::string chave = b.nf.chave();
        EXPECT_EQ(std::string(teste_nfe::URL_QR) + "?p=" + chave + "|2|2|" + c.id + "|" +
                      sha1Python(chave + "|2|2|" + c.id + teste_nfe::CSC),
                  qr)
            << c.antigo;
    }
}

// An NF-e signed by the host and then renumbered: the signature names the old
// key and goes; built again with its key unchanged, it stays and verifies.
TEST_F(TesteNFe, AssinaturaDaChaveAntigaSaiAoRenumerar) {
    int rc = -1;
    executa("cd '" + raiz + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem -days 2 "
            "-subj /CN=teste 2>/dev/null", &rc);
    ASSERT_EQ(0, rc);
    Construtor origem(nfce("", "", "", "", "55"), 11);
    DocumentoXML* o = origem.constroi();
    ASSERT_NE(nullptr, o) << origem.nf.codigoErro();
    std::string chave = origem.nf.chave();
    std::string texto = o->dados();
    std::string esqueleto = nfce().substr(nfce().find("<Signature"));
    esqueleto = esqueleto.substr(0, esqueleto.find("</NFe>"));
    esqueleto.replace(esqueleto.find("#NFe") + 1, 47, "NFe" + chave);
    texto.insert(texto.rfind("</NFe>"), esqueleto);
    escreverArquivo(raiz + "nao_assinada.xml", texto);
    const std::string verifica = "xmlsec1 --verify --pubkey-cert-pem c.pem --id-attr:Id infNFe ";
    std::string saida = executa("cd '" + raiz + "' && xmlsec1 --sign --privkey-pem k.pem,c.pem --id-attr:Id infNFe "
                                "--output assinada.xml nao_assinada.xml 2>&1 && " + verifica + "assinada.xml 2>&1", &rc);
    ASSERT_EQ(0, rc) << saida;
    const std::string assinada = lerArquivo(raiz + "assinada.xml");

    struct {
        const char* nome;
        int incrementar;
        bool mesmaChave;
    } casos[] = {{"renumerada", 1, false}, {"correcao com o mesmo numero", 0, true}};
    for (auto& caso : casos) {
        Construtor c(assinada, 11);
        DocumentoXML* d = c.constroi(caso.incrementar);
        ASSERT_NE(nullptr, d) << caso.nome << " " << c.nf.codigoErro();
        EXPECT_EQ(caso.mesmaChave, chave == c.nf.chave()) << caso.nome;
        std::string id = idDe(d);
        EXPECT_EQ(nullptr, d->xpath("//*[local-name()='Reference'][@URI!='#%s']", id.c_str())) << caso.nome;
        if (!caso.mesmaChave) {
            EXPECT_EQ(nullptr, d->xpath("//*[local-name()='Signature']")) << caso.nome;
            continue;
        }
        EXPECT_NE("", valor(d, "SignatureValue")) << caso.nome;
        escreverArquivo(raiz + "saida.xml", d->dados());
        saida = executa("cd '" + raiz + "' && " + verifica + "saida.xml 2>&1", &rc);
        EXPECT_EQ(0, rc) << caso.nome << ": " << saida;
    }
}

// Offline QR v3 of a foreign buyer: the schema takes 3 to 14 digits as the
// buyer's identifier, so an id of letters or of 20 characters is left out
// and the buyer is named by its type alone.
TEST_F(TesteNFe, QRCodeV3OfflineCompradorEstrangeiroPassaNoEsquema) {
    std::string esquema = teste_nfe::esquemaNFe();
    if (esquema.empty()) GTEST_SKIP() << "pacote oficial de esquemas ausente";
    std::string chavePem = raiz + "chave.pem";
    int rc = -1;
    executa("openssl genrsa -out '" + chavePem + "' 2048 2>/dev/null", &rc);
    ASSERT_EQ(0, rc);
    snprintf(empresa->DATA_VIGENCIA_QRV3, sizeof(empresa->DATA_VIGENCIA_QRV3), "20000101");
    ASSERT_EQ(0, empresa->setEncryptedPkcs12(lerArquivo(chavePem).c_str()));
    std::string esqueleto = nfce().substr(nfce().find("<Signature"));
    esqueleto = esqueleto.substr(0, esqueleto.find("</NFe>"));
    for (const char* id : {"AB1234567", "X1234567890123456789"}) {
        Construtor c(nfce("", std::string("<dest><idEstrangeiro>") + id + "</idEstrangeiro><indIEDest>9</indIEDest></dest>"));
        c.nf.modoContingencia(false);
        DocumentoXML* d = c.constroi();
        ASSERT_NE(nullptr, d) << id << " " << c.nf.codigoErro();
        std::string qr = valor(d, "qrCode");
        EXPECT_NE(std::string::npos, qr.find("|10.00|3||")) << qr;
        std::string texto = d->dados();
        texto.insert(texto.rfind("</NFe>"), esqueleto);
        escreverArquivo(raiz + "estrangeiro.xml", texto);
        std::string saida = executa("xmllint --noout --nonet --schema '" + esquema + "' '" + raiz +
                                    "estrangeiro.xml' 2>&1", &rc);
        EXPECT_EQ(0, rc) << id << ": " << saida;
    }
}
