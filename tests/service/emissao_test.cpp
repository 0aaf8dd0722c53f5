/*
 * Calls the exported KovrenaFramework functions as a host program would and checks three things:
 * the returned text, the log, and the submissions that reach a test double. A test that needs a
 * submission to go somewhere declares an EnvioDuble first, may script its reply with responde, and
 * then reads registros. Inputs are given in memory or as files written under app. Many checks
 * count or look for log messages, so those message texts are part of what is tested. The last test
 * leaves the exports aside and feeds the secret masker directly from a table.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "KovrenaFramework.h"
#include "comando_duble.h"
#include "config/estado.h"
#include "foundation/criptografia.h"
#include "foundation/mascara_segredos.h"
#include "teste_servico.h"

namespace {

class Emissao : public TesteServico {
protected:
    // The arguments are copied into local strings because the export takes writable char pointers.
    // A null parametros is passed on as a null pointer, not as an empty text. The reply is copied
    // into the returned string, so a later call to the same export cannot change it.
    std::string emite(const std::string& entrada, const char* parametros = nullptr) {
        std::string e = entrada;
        std::string p = parametros ? parametros : "";
        char* r = KovrenaFramework_EmiteDocumento(&e[0], parametros ? &p[0] : nullptr);
        // A std::string cannot be built from a null pointer, so a null reply becomes a marker that
        // an EXPECT_EQ can show.
        return r ? r : "<NULL>";
    }
};

// Without a company or a printer, every entry point gives its fallback or
// names the cause, and nothing prints.
TEST_F(Emissao, SemGerenteAsEntradasDevolvemOPadrao) {
    // A query that names no issuer is told which field is missing.
    EXPECT_EQ(emite("<Consulta><tpAmb>2</tpAmb></Consulta>"),
              "<Documento><DocModelo>NFCe</DocModelo><Situacao><SitCodigo>999</SitCodigo><SitDescricao>Rejeição: o "
              "documento não informa o emitente (Consulta/CnpjEmissor): informe o CNPJ da empresa configurada com "
              "KovrenaFramework_ConfiguraKovrena</SitDescricao></Situacao></Documento>");
    // A null document gets the bare fallback, without the code and cause that an incomplete
    // document gets above. The JSON entry below has a fallback text of its own.
    EXPECT_STREQ(KovrenaFramework_EmiteDocumento(nullptr, nullptr), "<erro/>");
    std::string json = "{\"Filtros\":{}}";
    EXPECT_STREQ(KovrenaFramework_Emitir(&json[0], nullptr), "{\"Mensaje\": \"error\"}");
    // An NF-e of no model is refused with its cause.
    EXPECT_STREQ(KovrenaFramework_EmiteContingencia("<NFe/>"),
                 "<MensagemItem><Codigo>999</Codigo><Descricao>Entrada recusada: NFe sem ide/mod: informe 65 (NFC-e) "
                 "ou 55 (NF-e)</Descricao></MensagemItem>");
    EXPECT_EQ(KovrenaFramework_ImprimeDocumento(nullptr), 0);
    char recibo[] = "<MensagemItem><Documentos><DocumentosItem><Documento>x</Documento></DocumentosItem></Documentos></MensagemItem>";
    EXPECT_EQ(KovrenaFramework_ImprimirDE(recibo), 0);
    EXPECT_EQ(KovrenaFramework_ImprimeDocumentoEx(recibo, nullptr), 0);
    // No issuer is named: the cloud communicator refuses, sends nothing.
    EXPECT_NE(logs(app).find("ComunicaKovrena::executa - detectado erro no documento - erro=999-"
                             "Rejeição: o documento não informa o emitente"),
              std::string::npos);
    // The absence of this line stands for "no HTTP call was started". If the message is ever
    // reworded, this check must follow it, since it would pass on any other text.
    EXPECT_EQ(logs(app).find("KovrenaExecuteCurl::chamaServico - inicio"), std::string::npos);
}

TEST_F(Emissao, EntradaLidaDeArquivoSoQuandoRegularELimitada) {
    EnvioDuble duble;
    const std::string chave = "35240111222333000181650010000000011000000019";
    const std::string doc = "<Consulta><CSC>ABCDEF123456</CSC><ChaveAcesso>" + chave + "</ChaveAcesso></Consulta>";
    escreverArquivo(app + "entrada.xml", doc);
    emite(app + "entrada.xml");
    // Both spellings must open the same file, so $BASEDIR is expanded in an input path. The two
    // records below carry the file's contents, not its name.
    emite("$BASEDIR/entrada.xml");
    ASSERT_EQ(duble.registros.size(), 2u);
    EXPECT_EQ(duble.registros[0].dados, doc);
    EXPECT_EQ(duble.registros[1].dados, doc);

    // A FIFO never hangs the call, a directory or an oversized file is not
    // read: the input is refused, the reply naming the path and why; nothing
    // goes on.
    const std::string fifo = raiz + "fila";
    // No process opens the other end of this FIFO, so a plain blocking open for reading would wait
    // forever and hang the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string grande = raiz + "grande.xml";
    int fd = open(grande.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // One byte over the limit: 16 * 1024 * 1024 + 1 = 16777217 against the 16777216 named in the
    // reply. Extending with ftruncate sets the size without writing that much data.
    ASSERT_EQ(ftruncate(fd, 16 * 1024 * 1024 + 1), 0);
    close(fd);
    const struct {
        std::string caminho, motivo;
    } ilegiveis[] = {
        {fifo, "não é um arquivo comum"},
        {raiz, "não é um arquivo comum"},
        {grande, "maior que o limite de 16777216 bytes"},
        {"nao/existe.xml", "arquivo ou pasta inexistente"},
    };
    for (const auto& c : ilegiveis) {
        duble.registros.clear();
        const std::string r = emite(c.caminho);
        EXPECT_EQ(duble.registros.size(), 0u) << c.caminho;
        // The reply is itself XML, so the "<" inside the description is expected in its escaped
        // form. The path and the cause are compared in full for each case.
        EXPECT_EQ(r, "<MensagemItem><Codigo>999</Codigo><Descricao>Entrada recusada: o documento não é XML nem JSON "
                     "(não começa por &lt;, { ou [) e não há arquivo legível com esse nome: [" +
                         c.caminho + "] (" + c.motivo + ")</Descricao></MensagemItem>");
    }

    std::string log = logs(app);
    // Twelve characters keep three at each end: ABCDEF123456 is logged as ABC******456. The access
    // key further down is not a secret and must stay readable in full.
    EXPECT_NE(log.find("<CSC>ABC******456</CSC>"), std::string::npos);
    EXPECT_EQ(log.find("ABCDEF123456"), std::string::npos);
    EXPECT_NE(log.find("<ChaveAcesso>" + chave + "</ChaveAcesso>"), std::string::npos);
    // If an unreadable path were taken for the document itself, the path would appear right after
    // this prefix.
    EXPECT_EQ(log.find("dadosArquivoXML=" + fifo), std::string::npos);
}

TEST_F(Emissao, SegredosMascaradosNosRegistrosDeEntradaERetorno) {
    EnvioDuble duble;
    geral.config.GravaParametro("RETORNO_FORMATO", "0");
    // The secret in this scripted reply covers the returning side. The other secrets go in through
    // the document, the additional parameters and the JSON text.
    duble.responde(new ComunicaRoteiro(1, 100, nullptr, {{100, "<Documento><CSRT>CSRT0123456789</CSRT></Documento>"}}));
    emite("<Consulta><codAtivacao>87654321</codAtivacao></Consulta>",
          "<ParametrosAdicionais><Senha>segredo-da-senha</Senha></ParametrosAdicionais>");
    std::string json = "{\"Filtros\":{},\"accessToken\": \"eyWuuKaoJkTMEjF1JxO8.x.y\",\"token\":\"tok-12345\"}";
    KovrenaFramework_Emitir(&json[0], nullptr);
    std::string log = logs(app);
    for (const char* segredo : {"87654321", "CSRT0123456789", "segredo-da-senha", "eyWuuKaoJkTMEjF1JxO8.x.y", "tok-12345"})
        EXPECT_EQ(log.find(segredo), std::string::npos) << segredo;
    // Values of eight and nine characters keep only one at each end, so 87654321 becomes 8******1
    // and tok-12345 becomes t*******5. These two checks also prove that the log was written, which
    // the absence checks above cannot show.
    EXPECT_NE(log.find("<codAtivacao>8******1</codAtivacao>"), std::string::npos);
    EXPECT_NE(log.find("\"token\":\"t*******5\""), std::string::npos);
}

TEST_F(Emissao, ContingenciaSemDeclaracaoDentroDoInvolucro) {
    EnvioDuble duble;
    const std::string nfce = "<NFe><infNFe><ide><mod>65</mod></ide></infNFe></NFe>";
    // The file starts with a UTF-8 byte order mark and an XML declaration, while the in-memory
    // text below has only the declaration. Both must be recognised as the same NFC-e and give one
    // record each.
    escreverArquivo(app + "nfce.xml", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + nfce);
    KovrenaFramework_EmiteContingencia((app + "nfce.xml").c_str());
    KovrenaFramework_EmiteContingencia(("<?xml version=\"1.0\"?>" + nfce).c_str());
    ASSERT_EQ(duble.registros.size(), 2u);
    for (const auto& r : duble.registros) {
        // Unwrapped by the NF-e/NFC-e document: a contingency entry (19),
        // with no text until the emission builds it.
        EXPECT_EQ(r.tipo, 19u);
        EXPECT_EQ(r.dados, "") << r.dados;
        EXPECT_EQ(r.impressaoRecibo, 0u);
    }
}

// The print facade walks every returned document of a reply (here read from
// a file) and hands only recognised receipts to the manager.
TEST_F(Emissao, ImpressaoPercorreOsRecibosDaResposta) {
    // Model 65 with status 100 is the receipt that the facade should recognise once it has undone
    // both the escaping and the base64.
    const std::string nfeProc =
        "<nfeProc><NFe><infNFe><ide><mod>65</mod></ide></infNFe></NFe><protNFe><infProt><cStat>100</cStat>"
        "</infProt></protNFe></nfeProc>";
    char* b64 = base64((const unsigned char*)nfeProc.data(), (long)nfeProc.size());
    // The reply is nested: each Documento holds escaped XML, and the first one holds the base64 of
    // nfeProc. The second unescapes to <x/>, which is no receipt. That gives one receipt found and
    // one invalid document in the counts below.
    const std::string resposta =
        "<MensagemItem><Codigo>100</Codigo><Documentos><DocumentosItem><Documento>&lt;Documento&gt;&lt;DocXMLBase64&gt;" +
        std::string(b64) +
        "&lt;/DocXMLBase64&gt;&lt;/Documento&gt;</Documento></DocumentosItem><DocumentosItem><Documento>&lt;x/&gt;"
        "</Documento></DocumentosItem></Documentos></MensagemItem>";
    // The encoded text was copied into resposta above, so the buffer can be released here.
    free(b64);
    escreverArquivo(app + "resposta.xml", resposta);
    std::string caminho = app + "resposta.xml";
    char parametros[] = "<ParametrosAdicionais><ImpressaoRecibo>2</ImpressaoRecibo></ParametrosAdicionais>";
    // The NFC-e is laid out even with no printer (its PDF needs the image).
    EXPECT_EQ(KovrenaFramework_ImprimeDocumentoEx(&caminho[0], parametros), 1);
    std::string log = logs(app);
    EXPECT_EQ(ocorrencias(log, "imprimeDocumento - estrutura de recibo encontrada"), 1);
    EXPECT_EQ(ocorrencias(log, "imprimeDocumento - recibo de documento encontrado"), 1);
    EXPECT_EQ(ocorrencias(log, "imprimeDocumento - documento invalido"), 1);
    EXPECT_EQ(ocorrencias(log, "GerenteDocumentos::imprimeRecibo - inicio"), 1);
    // The log shows the file's contents after the prefix, which proves that the path was resolved
    // before the reply was walked.
    EXPECT_EQ(ocorrencias(log, "imprimeDocumento dadosArquivoXML=<MensagemItem>"), 1);
}

// Each export answers in a buffer of its own: a text stays whole until the
// same export is called again, whatever the host calls in between.
TEST_F(Emissao, CadaExportacaoGuardaSeuProprioRetorno) {
    EnvioDuble duble;
    duble.responde(new ComunicaRoteiro(1, 100, nullptr, {{100, "<Documento><Numero>1</Numero></Documento>"}}));
    // texto is the pointer the export returned and copia is its text at that moment. Comparing
    // them after all the calls shows whether a later call wrote over an earlier reply.
    struct Retorno {
        const char* funcao;
        const char* texto;
        std::string copia;
    };
    std::vector<Retorno> retornos;
    // A null return is left out, as there is no buffer to compare. The minimum of ten below lets
    // at most two of the twelve calls do that.
    auto guarda = [&](const char* funcao, const char* texto) {
        if (texto) retornos.push_back({funcao, texto, texto});
    };
    guarda("EmiteDocumento", KovrenaFramework_EmiteDocumento("<Consulta><tpAmb>2</tpAmb></Consulta>", nullptr));
    ASSERT_EQ(retornos.size(), 1u);
    ASSERT_NE(retornos[0].copia.find("&lt;Numero&gt;1&lt;/Numero&gt;"), std::string::npos) << retornos[0].copia;
    guarda("EnviarDocumentosPendientesCantidad", KovrenaFramework_EnviarDocumentosPendientesCantidad(1));
    guarda("Emitir", KovrenaFramework_Emitir("{\"Filtros\":{}}", nullptr));
    guarda("EmiteDocumentoJSON", KovrenaFramework_EmiteDocumentoJSON("{\"a\":1}", nullptr));
    guarda("EmiteContingencia", KovrenaFramework_EmiteContingencia("<NFe/>"));
    guarda("EnviaDocumentosPendentesQuantidade", KovrenaFramework_EnviaDocumentosPendentesQuantidade(1));
    guarda("RelatorioPendentes", KovrenaFramework_RelatorioPendentes());
    guarda("InformePendientes", KovrenaFramework_InformePendientes());
    guarda("RelatorioPendentesErro", KovrenaFramework_RelatorioPendentesErro());
    guarda("ObtemDataHoraUF", KovrenaFramework_ObtemDataHoraUF(35, 0));
    guarda("ObtemParametro", KovrenaFramework_ObtemParametro(9));
    guarda("Alertas", KovrenaFramework_Alertas());
    EXPECT_GE(retornos.size(), 10u);
    std::set<const char*> buffers;
    for (const Retorno& r : retornos) {
        EXPECT_EQ(std::string(r.texto), r.copia) << r.funcao;
        // The set compares addresses, not texts, so two exports that share a buffer fail here even
        // if they returned equal text.
        EXPECT_TRUE(buffers.insert(r.texto).second) << r.funcao;
    }
}

// An empty print argument prints the reply of the emission or Spanish
// resend made last; the Portuguese resend and the queries leave it be.
TEST_F(Emissao, ImpressaoSemArgumentoUsaAUltimaEmissao) {
    EnvioDuble duble;
    duble.responde(new ComunicaRoteiro(1, 100, nullptr, {{100, "<Documento><Numero>1</Numero></Documento>"}}));
    KovrenaFramework_EmiteDocumento("<Consulta><tpAmb>2</tpAmb></Consulta>", nullptr);
    KovrenaFramework_EnviaDocumentosPendentesQuantidade(1);
    KovrenaFramework_ObtemParametro(9);
    KovrenaFramework_ImprimeDocumento(nullptr);
    // The log keeps growing during the test, so the counts are totals. This one shows that the
    // resend and the query made in between did not replace the emission's reply.
    EXPECT_EQ(ocorrencias(logs(app), "imprimeDocumento - estrutura de recibo encontrada"), 1);
    EXPECT_STREQ(KovrenaFramework_EnviarDocumentosPendientesCantidad(1), "<erro/>");   // nothing pending
    // The Spanish resend has just replaced the remembered reply with <erro/>, so the empty
    // argument prints that. The structure count stays at 1 and the "sem estrutura" count becomes
    // 1.
    KovrenaFramework_ImprimirDE("");
    EXPECT_EQ(ocorrencias(logs(app), "imprimeDocumento - estrutura de recibo encontrada"), 1);
    EXPECT_EQ(ocorrencias(logs(app), "imprimeDocumento - sem estrutura de recibo"), 1);
}

TEST(MascaraSegredos, NomesExatos) {
    // The stars match the hidden characters in number, and the part left visible depends on the
    // length: four characters are hidden whole, five to nine keep one at each end, ten keep two,
    // and twelve or fourteen keep three. Names match exactly, including case: IdCSC and
    // ChaveAcesso pass untouched while CSC and chaveAcesso are masked. A name standing as a JSON
    // value, such as "x": "CSC", masks nothing.
    struct Caso {
        const char* texto;
        const char* esperado;
    } casos[] = {
        {"<a><CSC>123456789012</CSC><IdCSC>1</IdCSC></a>", "<a><CSC>123******012</CSC><IdCSC>1</IdCSC></a>"},
        {"<nfe:CscSEFAZ>abcdef</nfe:CscSEFAZ>", "<nfe:CscSEFAZ>a****f</nfe:CscSEFAZ>"},
        {"<Senha/><Senha attr=\"1\">abcd</Senha>", "<Senha/><Senha attr=\"1\">****</Senha>"},
        {"<ChaveAcesso>123</ChaveAcesso><chaveAcesso>12345</chaveAcesso>",
         "<ChaveAcesso>123</ChaveAcesso><chaveAcesso>1***5</chaveAcesso>"},
        {"{\"chaveParceiro\" : \"abcdefghij\", \"CSRT\": 123456, \"x\": \"CSC\"}",
         "{\"chaveParceiro\" : \"ab******ij\", \"CSRT\": 1****6, \"x\": \"CSC\"}"},
        {"{\"a\":\"\\\"CSC\\\"\",\"b\":1}", "{\"a\":\"\\\"CSC\\\"\",\"b\":1}"},
        {"sem nada < > \"", "sem nada < > \""},
        {"&lt;CSRT&gt;CSRT0123456789&lt;/CSRT&gt;", "&lt;CSRT&gt;CSR********789&lt;/CSRT&gt;"},
        {"{\"Documento\":\"{\\\"token\\\":\\\"abcdefgh\\\"}\"}", "{\"Documento\":\"{\\\"token\\\":\\\"a******h\\\"}\"}"},
        {"<CSC>sem fim", "<CSC>s*****m"},
        // Runs between the bytes that may start a name, up to the text's end.
        {"{\"a\":1,\"token\":\"abcdefgh\"}", "{\"a\":1,\"token\":\"a******h\"}"},
        {"&amp;&lt;Senha&gt;abcd&lt;/Senha&gt;", "&amp;&lt;Senha&gt;****&lt;/Senha&gt;"},
        {"\\\"Senha\\\":\\\"abcd\\\"", "\\\"Senha\\\":\\\"****\\\""},
        {"x&y\"", "x&y\""},
        {"fim\\", "fim\\"},
        {"\"token", "\"token"},
    };
    for (const Caso& c : casos) EXPECT_EQ(mascaraSegredos(c.texto), c.esperado) << c.texto;
    // A null text gives a printable marker, so a log call can pass the pointer without checking
    // it.
    EXPECT_EQ(mascaraSegredos(nullptr), "(null)");
}

}  // namespace
