// Alerts: identity by digest, the XML form (checked by xmllint against a
// schema of the form) and the printable form.
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/alertas.h"
#include "foundation/documento_xml.h"
#include "teste_config.h"

namespace {

const time_t T0 = 1740848709;   // 2025-03-01 14:05:09 in Sao Paulo

// GoogleTest builds a new fixture object for each test, so every test starts with its own list in
// alertas and no alert carries over from one to the next.
class ListaAlertas : public TesteConfig {
protected:
    // The zone is fixed and the clock frozen so that timestamps can be compared as exact strings.
    // Tests move time on with avanca, which counts in milliseconds.
    void SetUp() override {
        TesteConfig::SetUp();
        fixaFuso("America/Sao_Paulo");
        ambiente->congela(T0);
    }
    // The caller owns both the document from xml() and the buffer from leDados(), hence the
    // unique_ptr and the free. A null document gives the marker "<null>", which stays distinct
    // from a null buffer, read as an empty string.
    std::string textoXml(Alertas& a) {
        std::unique_ptr<DocumentoXML> doc(a.xml());
        if (!doc) return "<null>";
        char* t = doc->leDados();
        std::string s = t ? t : "";
        free(t);
        return s;
    }
    Alertas alertas;
};

TEST_F(ListaAlertas, MesmoTextoUmaVezComOHorarioDaPrimeira) {
    alertas.insere(0, "Documento %s com chave %s - mais de 12 horas pendente", "NFCe", "3525");
    // One hour passes, so a repeat that replaced the first alert or refreshed its time would show
    // 15:05:09 below.
    ambiente->avanca(3600 * 1000);
    alertas.insere(0, "Documento %s com chave %s - mais de 12 horas pendente", "NFCe", "3525");
    // The arguments are already written into the format here. It still counts as a repeat because
    // identity is taken from the formatted text, not from the format string.
    alertas.insere(0, "Documento NFCe com chave 3525 - mais de 12 horas pendente");
    ASSERT_EQ(1, alertas.lista()->length());
    Alerta* a = static_cast<Alerta*>(alertas.lista()->peek(0));
    EXPECT_STREQ("2025-03-01T14:05:09-03:00", a->criacao.formata(0));

    // One character apart: another alert, appended after the first.
    alertas.insere(0, "Documento %s com chave %s - mais de 12 horas pendente", "NFCe", "3526");
    alertas.insere(0, "Documento %s - mais de 1 dia pendente", "NFCe");
    ASSERT_EQ(3, alertas.lista()->length());
    EXPECT_STREQ("Documento NFCe - mais de 1 dia pendente",
                 static_cast<Alerta*>(alertas.lista()->peek(2))->mensagem);

    // A null format is ignored: the list keeps its three alerts.
    alertas.insere(0, nullptr);
    EXPECT_EQ(3, alertas.lista()->length());
}

// Port threads, the housekeeping pass and the host insert while the host
// reads: the same text from several threads at once is listed once, and a
// reader walks a whole list.
TEST_F(ListaAlertas, InsercoesConcorrentesUmaVezCadaTexto) {
    // Six writers insert the same 300 texts, 1800 calls in all, and 300 alerts must remain.
    const int TEXTOS = 300, THREADS = 6;
    std::atomic<bool> fim{false};
    std::thread leitor([&] {
        // Serialises the list again and again while it grows; each pass must give a document.
        while (!fim.load()) {
            std::string x = textoXml(alertas);
            EXPECT_NE(x, "<null>");
        }
    });
    std::vector<std::thread> escritores;
    for (int t = 0; t < THREADS; t++)
        escritores.emplace_back([&] {
            for (int i = 0; i < TEXTOS; i++) alertas.insere(0, "Documento %d pendente", i);
        });
    // The order matters: the writers are joined first, then the flag is set, then the reader is
    // joined. Joining the reader before setting fim would wait forever.
    for (auto& e : escritores) e.join();
    fim.store(true);
    leitor.join();
    EXPECT_EQ(TEXTOS, alertas.lista()->length());
    EXPECT_EQ(std::string::npos, textoXml(alertas).find("<null>"));
}

TEST_F(ListaAlertas, NomeEhOMd5DoTexto) {
    struct Caso {
        const char* texto;
        const char* md5;   // RFC 1321 test suite
    } casos[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    };
    for (const Caso& c : casos) {
        char* nome = alertas.nomeMensagem(c.texto);
        EXPECT_STREQ(c.md5, nome);
        free(nome);
        // Passing the text through "%s" keeps it from being read as a format. The alert is then
        // looked up by the digest computed for the same text.
        alertas.insere(3, "%s", c.texto);
        Alerta* a = alertas.buscaAlerta(c.md5);
        // Stops the test here if the lookup fails, since the next lines dereference the result.
        ASSERT_NE(nullptr, a);
        EXPECT_STREQ(c.texto, a->mensagem);
        EXPECT_EQ(3, a->nivel);
    }
    EXPECT_EQ(nullptr, alertas.nomeMensagem(nullptr));
    EXPECT_EQ(nullptr, alertas.buscaAlerta("00000000000000000000000000000000"));
}

TEST_F(ListaAlertas, SemAlertas) {
    // With no alerts the two forms differ: the printable one is null, while the XML one is still a
    // document with an empty root.
    EXPECT_EQ(nullptr, alertas.imprime());
    EXPECT_EQ("<Alertas></Alertas>", textoXml(alertas));
}

TEST_F(ListaAlertas, FormaXmlAceitaPeloXmllint) {
    alertas.insere(0, "Documento %s com chave %s - mais de 1 dia pendente", "NFe", "35250100000000000000550010000000011000000010");
    ambiente->avanca(60 * 1000);
    // Holds the characters that XML treats specially. In element content &, < and > come out
    // escaped, while the double quotes stay as they are.
    alertas.insere(2, "Empresa A & B <Filial> \"Centro\" - mais de 12 horas pendente");
    std::string xml = textoXml(alertas);
    EXPECT_EQ("<Alertas><Alerta><Nivel>0</Nivel><Timestamp>2025-03-01T14:05:09-03:00</Timestamp>"
              "<Mensagem>Documento NFe com chave 35250100000000000000550010000000011000000010 - mais de 1 dia "
              "pendente</Mensagem></Alerta><Alerta><Nivel>2</Nivel><Timestamp>2025-03-01T14:06:09-03:00</Timestamp>"
              "<Mensagem>Empresa A &amp; B &lt;Filial&gt; \"Centro\" - mais de 12 horas pendente</Mensagem>"
              "</Alerta></Alertas>",
              xml);

    // An independent reader: the schema of the form, and the text read back.
    escreverArquivo(raiz + "alertas.xml", xml);
    // The sequence fixes the order Nivel, Timestamp, Mensagem, and xs:dateTime checks the form of
    // the timestamp, including its zone offset.
    escreverArquivo(raiz + "alertas.xsd",
                    "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
                    "<xs:element name=\"Alertas\"><xs:complexType><xs:sequence>"
                    "<xs:element name=\"Alerta\" minOccurs=\"0\" maxOccurs=\"unbounded\"><xs:complexType><xs:sequence>"
                    "<xs:element name=\"Nivel\" type=\"xs:int\"/>"
                    "<xs:element name=\"Timestamp\" type=\"xs:dateTime\"/>"
                    "<xs:element name=\"Mensagem\" type=\"xs:string\"/>"
                    "</xs:sequence></xs:complexType></xs:element>"
                    "</xs:sequence></xs:complexType></xs:element></xs:schema>");
    // xmllint reports its verdict on stderr, so 2>&1 brings it into the captured output, and the
    // echo adds the exit status for the check on rc=0.
    std::string saida = saidaComando("xmllint --noout --schema '" + raiz + "alertas.xsd' '" + raiz +
                                     "alertas.xml' 2>&1; echo rc=$?");
    EXPECT_NE(std::string::npos, saida.find("validates")) << saida;
    EXPECT_NE(std::string::npos, saida.find("rc=0")) << saida;
    // XPath counts from one, so Alerta[2] is the level 2 alert. Its text must come back unescaped,
    // equal to what was inserted.
    EXPECT_EQ("Empresa A & B <Filial> \"Centro\" - mais de 12 horas pendente",
              saidaComando("xmllint --xpath 'string(/Alertas/Alerta[2]/Mensagem)' '" + raiz + "alertas.xml'"));
}

TEST_F(ListaAlertas, FormaImprimivel) {
    alertas.insere(0, "Documento %s - mais de 12 horas pendente", "CFeSAT");
    ambiente->avanca(2000);
    alertas.insere(0, "Documento %s - mais de 1 dia pendente", "CFeSAT");
    // The caller frees the returned text. Alerts are listed in the order of insertion, here two
    // seconds apart (14:05:09 and 14:05:11).
    char* texto = alertas.imprime();
    ASSERT_NE(nullptr, texto);
    EXPECT_STREQ("</reset></fontbold>Alertas do sistema :</reset></fontsmall>\n"
                 "2025-03-01T14:05:09-03:00 : Documento CFeSAT - mais de 12 horas pendente\n"
                 "2025-03-01T14:05:11-03:00 : Documento CFeSAT - mais de 1 dia pendente\n"
                 "\n\n",
                 texto);
    free(texto);
}

TEST_F(ListaAlertas, TextoLongoCortado) {
    // 2 MiB, or 2097152 characters, is well past the limit, which grows with the format's length
    // and not with the arguments: 2 + 1048576 - 1 = 1048577 characters are kept.
    std::string longo(2 * 1024 * 1024, 'x');
    alertas.insere(0, "%s", longo.c_str());
    ASSERT_EQ(1, alertas.lista()->length());
    // Buffer of the format's length (2) plus 1 MiB, less the terminator.
    EXPECT_EQ(1048577u, strlen(static_cast<Alerta*>(alertas.lista()->peek(0))->mensagem));
}

// The accessor must return the global object itself, not a copy, so that code using either name
// shares one list.
TEST(AlertaGlobal, UmaSoInstancia) {
    EXPECT_EQ(&alertaGlobal, &AlertasGlobal());
    EXPECT_EQ(0, alertaGlobal.eco);
}

}  // namespace
