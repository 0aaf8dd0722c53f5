// The NFS-e RPS: completion of dates and number, identification checks, the
// schema, the consultation kept when the batch fails and the error receipt.
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "config/estado.h"
#include "config/teste_config.h"
#include "documents/documento_recibo.h"
#include "foundation/documento_xml.h"
#include "service/documento_consulta_kovrena.h"
#include "service/documento_generico.h"
#include "service/documento_nfse.h"

namespace {

struct Rps {
    std::string numero = "00042";
    std::string serie = "1";
    std::string competencia = "20200101";
    std::string municipio = "3550308";
    std::string omite;    // element left out
    std::string extra;    // appended inside Envio

    std::string elemento(const std::string& nome, const std::string& valor) const {
        if (nome == omite) return "";
        return "<" + nome + ">" + valor + "</" + nome + ">";
    }
    std::string texto() const {
        std::string servico = omite == "Servico" ? "" : "<Servico>" + elemento("cMunIncidencia", municipio) + "</Servico>";
        return "<Envio><ModeloDocumento>NFSe</ModeloDocumento><Versao>1.00</Versao><RPS>" +
               elemento("RPSNumero", numero) + elemento("RPSSerie", serie) + elemento("RPSTipo", "1") +
               elemento("dEmis", "2020-01-01T10:00:00") + elemento("dCompetencia", competencia) +
               elemento("tpAmb", "2") + "<Prestador>" + elemento("CNPJ_prest", "11222333000181") + "</Prestador>" +
               servico + "</RPS>" + extra + "</Envio>";
    }
};

class DocumentoNFSeTest : public TesteConfig {
protected:
    void SetUp() override {
        TesteConfig::SetUp();
        fixaFuso("<-03>3");
        ambiente->congela(1700000000);   // 2023-11-14 22:13:20 UTC, 19:13:20 local
    }
    void TearDown() override {
        geral.config.GravaParametro("AUTO_PREENCHE", "1");
        ambiente->descongela();
        TesteConfig::TearDown();
    }
    std::unique_ptr<DocumentoNFSe> carrega(const std::string& texto) {
        std::unique_ptr<DocumentoNFSe> d(new DocumentoNFSe());
        std::string t = texto;
        d->carregaDados(&t[0]);
        return d;
    }
    static std::string valor(DocumentoGeral* d, const char* xpath) {
        char* v = d->docXML()->xpath("%s", xpath);
        return v ? v : "<ausente>";
    }
    void escreveEsquema() {
        mkdir((base + "debug").c_str(), 0700);
        escreverArquivo(base + "debug/RecepcaoRPSEnvio.xsd",
                        "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
                        "<xs:element name=\"Envio\"><xs:complexType><xs:sequence>"
                        "<xs:element name=\"ModeloDocumento\" type=\"xs:string\"/>"
                        "<xs:element name=\"Versao\" type=\"xs:string\"/>"
                        "<xs:element name=\"RPS\"><xs:complexType><xs:sequence>"
                        "<xs:any processContents=\"skip\" minOccurs=\"0\" maxOccurs=\"unbounded\"/>"
                        "</xs:sequence></xs:complexType></xs:element>"
                        "</xs:sequence></xs:complexType></xs:element></xs:schema>");
    }
};

struct CasoEmite {
    const char* nome;
    int autoPreenche;
    bool pendente;
    Rps rps;
    int erro;
    const char* dEmis;
    const char* competencia;
    const char* numero;
};

Rps com(std::string Rps::*campo, const char* v) {
    Rps r;
    r.*campo = v;
    return r;
}

const CasoEmite CASOS_EMITE[] = {
    {"preenche", 1, false, Rps(), 0, "2023-11-14T19:13:20", "2023-11-14T00:00:00", "42"},
    {"sem_preencher", 0, false, Rps(), 0, "2020-01-01T10:00:00", "20200101", "00042"},
    {"competencia_completa", 1, false, com(&Rps::competencia, "2020-01-01"), 0, "2023-11-14T19:13:20", "2020-01-01",
     "42"},
    {"numero_com_brancos", 1, false, com(&Rps::numero, " 7 "), 0, "2023-11-14T19:13:20", "2023-11-14T00:00:00", "7"},
    {"sem_Servico", 1, false, com(&Rps::omite, "Servico"), 999, nullptr, nullptr, nullptr},
    {"municipio_vazio", 1, false, com(&Rps::municipio, ""), 999, nullptr, nullptr, nullptr},
    {"sem_municipio", 1, false, com(&Rps::omite, "cMunIncidencia"), 0, nullptr, nullptr, "42"},
    {"sem_CNPJ_prest", 1, false, com(&Rps::omite, "CNPJ_prest"), 999, nullptr, nullptr, nullptr},
    {"sem_RPSSerie", 1, false, com(&Rps::omite, "RPSSerie"), 999, nullptr, nullptr, nullptr},
    {"sem_RPSTipo", 1, false, com(&Rps::omite, "RPSTipo"), 999, nullptr, nullptr, nullptr},
    {"sem_tpAmb", 1, false, com(&Rps::omite, "tpAmb"), 999, nullptr, nullptr, nullptr},
    {"sem_RPSNumero", 1, false, com(&Rps::omite, "RPSNumero"), 999, nullptr, nullptr, nullptr},
    {"sem_RPSNumero_sem_preencher", 0, false, com(&Rps::omite, "RPSNumero"), 999, nullptr, nullptr, nullptr},
    // A number that does not read as one would become another RPS's number.
    {"numero_com_letra", 1, false, com(&Rps::numero, "12A"), 999, nullptr, nullptr, "12A"},
    {"numero_vazio", 1, false, com(&Rps::numero, ""), 999, nullptr, nullptr, ""},
    {"numero_negativo", 1, false, com(&Rps::numero, "-5"), 999, nullptr, nullptr, "-5"},
    {"numero_enorme", 1, false, com(&Rps::numero, "99999999999999999999"), 999, nullptr, nullptr,
     "99999999999999999999"},
    {"numero_com_letra_sem_preencher", 0, false, com(&Rps::numero, "12A"), 0, nullptr, nullptr, "12A"},
    // A pending copy is not checked again: only its dEmis follows the clock.
    {"pendente_sem_Servico", 1, true, com(&Rps::omite, "Servico"), 0, "2023-11-14T19:13:20", "20200101", "00042"},
};

class EmiteNFSeTest : public DocumentoNFSeTest, public ::testing::WithParamInterface<CasoEmite> {};

TEST_P(EmiteNFSeTest, CompletaEVerifica) {
    const CasoEmite& c = GetParam();
    geral.config.GravaParametro("AUTO_PREENCHE", c.autoPreenche ? "1" : "0");
    auto d = carrega(c.rps.texto());
    EXPECT_EQ(d->tipo(), (uint32_t)DOC_NFSE);
    EXPECT_EQ(d->ambiente(), c.rps.omite == "tpAmb" ? 0 : 2);
    EXPECT_STREQ(d->CNPJ(), c.rps.omite == "CNPJ_prest" ? "" : "11222333000181");
    if (c.pendente) d->origemPendente();
    d->emite();
    EXPECT_EQ(d->codigoErro(), c.erro);
    EXPECT_EQ(d->mensagemErro(), nullptr);
    if (c.dEmis) {
        EXPECT_EQ(valor(d.get(), "//RPS/dEmis"), c.dEmis);
    }
    if (c.competencia) {
        EXPECT_EQ(valor(d.get(), "//RPS/dCompetencia"), c.competencia);
    }
    if (c.numero) {
        EXPECT_EQ(valor(d.get(), "//RPS/RPSNumero"), c.numero);
    }
}

INSTANTIATE_TEST_SUITE_P(Casos, EmiteNFSeTest, ::testing::ValuesIn(CASOS_EMITE),
                         [](const ::testing::TestParamInfo<CasoEmite>& i) { return std::string(i.param.nome); });

TEST_F(DocumentoNFSeTest, EsquemaRecusaCom215) {
    escreveEsquema();
    Rps valido;
    auto d = carrega(valido.texto());
    d->emite();
    EXPECT_EQ(d->codigoErro(), 0);

    Rps invalido;
    invalido.extra = "<Extra/>";
    auto e = carrega(invalido.texto());
    e->emite();
    EXPECT_EQ(e->codigoErro(), 215);
}

TEST_F(DocumentoNFSeTest, SemXMLErro999) {
    DocumentoNFSe d;
    d.emite();
    EXPECT_EQ(d.codigoErro(), 999);
    std::unique_ptr<DocumentoGeral> r(d.reciboErro());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(valor(r.get(), "//SitCodigo"), "999");
    EXPECT_EQ(valor(r.get(), "//SitDescricao"), "");
    EXPECT_EQ(valor(r.get(), "//DocModelo"), "NFSE");
    EXPECT_EQ(valor(r.get(), "//DocNumero"), "<ausente>");
}

TEST_F(DocumentoNFSeTest, PendenteFazUmaConsultaPorVez) {
    auto d = carrega(Rps().texto());
    DocumentoGeral* c1 = d->pendente();
    ASSERT_NE(c1, nullptr);
    EXPECT_NE(c1, d.get());
    EXPECT_STREQ(c1->dados(),
                 "<Consulta><ModeloDocumento>NFSe</ModeloDocumento><Versao>1.00</Versao><tpAmb>2</tpAmb>"
                 "<CnpjEmissor>11222333000181</CnpjEmissor><NumeroInicial>42</NumeroInicial><NumeroFinal>42</NumeroFinal><Serie>1</Serie>"
                 "</Consulta>");
    // The second call replaces the first (which goes: the sanitizer build
    // would report a use or a leak).
    DocumentoGeral* c2 = d->pendente();
    ASSERT_NE(c2, nullptr);
    EXPECT_NE(strstr(c2->dados(), "<NumeroInicial>42</NumeroInicial>"), nullptr);

    Rps semNumero;
    semNumero.omite = "RPSNumero";
    auto s = carrega(semNumero.texto());
    std::string t = s->pendente()->dados();
    EXPECT_EQ(t.find("NumeroInicial"), std::string::npos) << t;
    EXPECT_EQ(t.find("NumeroFinal"), std::string::npos) << t;
    EXPECT_EQ(t.find("Serie"), std::string::npos) << t;

    // In contingency the RPS itself is kept.
    d->converteContingencia(1);
    EXPECT_EQ(d->tipo(), (uint32_t)DOC_NFSE_CONTINGENCIA);
    EXPECT_EQ(d->pendente(), d.get());
}

TEST_F(DocumentoNFSeTest, ReciboDeErroEscapadoEAceitoPeloXmllint) {
    Rps rps;
    rps.numero = "-5";
    auto d = carrega(rps.texto());
    d->configuraErro(539, "Duplicidade de RPS & <nota> \"x\"");
    std::unique_ptr<DocumentoGeral> r(d->reciboErro());
    ASSERT_NE(r, nullptr);
    std::string t = r->dados();
    // A number that does not read as one is written as 0, never wrapped.
    EXPECT_NE(t.find("<DocNumero>0</DocNumero><DocSerie>1</DocSerie>"), std::string::npos) << t;
    EXPECT_EQ(valor(r.get(), "//SitDescricao"), "Duplicidade de RPS & <nota> \"x\"");
    EXPECT_EQ(valor(r.get(), "//SitCodigo"), "539");
    const std::string arquivo = raiz + "recibo.xml";
    escreverArquivo(arquivo, t);
    EXPECT_EQ(system(("xmllint --noout '" + arquivo + "' 2>/dev/null").c_str()), 0) << t;

    DocumentoNFSe semErro;
    EXPECT_EQ(semErro.reciboErro(), nullptr);
}

TEST_F(DocumentoNFSeTest, DataDeEmissaoDoDEmis) {
    auto d = carrega(Rps().texto());
    Relogio* r = d->dataEmissao();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->valor().data.ano, 2020);
    EXPECT_EQ(r->valor().hora.hora, 10);
}

TEST_F(DocumentoNFSeTest, AFabricaCriaONFSe) {
    DocumentoGenerico fabrica;
    std::string t = Rps().texto();
    std::unique_ptr<DocumentoGeral> d(fabrica.novoDocumento(&t[0]));
    ASSERT_NE(dynamic_cast<DocumentoNFSe*>(d.get()), nullptr);
    EXPECT_EQ(d->codigoErro(), 0);
    d->emite();
    EXPECT_EQ(d->codigoErro(), 0);
}

}  // namespace
