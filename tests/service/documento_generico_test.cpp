/*
 * Runs raw request and reply texts through the document factory and the receipt class, and
 * compares what comes out with fixed tables or with plain queries over the parsed tree. Requests
 * are classified from their root element or JSON members, and the number found picks the class
 * that the factory makes and loads. Replies go the other way: the receipt digs out the document
 * carried inside them, usually as base64, and takes its kind and environment from that inner
 * document. Configuration written through geral changes some of the answers, so the order of the
 * GravaParametro calls matters within a test.
 */
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <typeinfo>

#include "config/estado.h"
#include "documents/documento_recibo.h"
#include "documents/documento_sat.h"
#include "foundation/criptografia.h"
#include "foundation/documento_json.h"
#include "foundation/documento_xml.h"
#include "service/documento_de.h"
#include "service/documento_generico.h"
#include "service/documento_nfce.h"
#include "service/documento_nfse.h"
#include "recibo_referencia.h"
#include "teste_servico.h"

namespace {

using Deteccao = TesteServico;

// Takes the length from the string, so bytes outside ASCII are encoded as they stand. The buffer
// that base64 returns belongs to the caller and is freed here once copied; a null result becomes
// an empty string.
std::string b64(const std::string& s) {
    char* b = base64((const unsigned char*)s.data(), (long)s.size());
    std::string r = b ? b : "";
    free(b);
    return r;
}

// For XML the root element decides first, then a few values below it. An NFe needs a mod of 65
// (type 1) or 55 (type 11), and 59 gives 0. An Envio with the model NFCe but no mod also gives 0,
// while NFSe needs no mod and is matched in either case. For CFe and CFeCanc, a cUF of 23 turns
// types 3 and 4 into 7 and 8; another cUF, or none in a CFe, keeps the lower type.
TEST_F(Deteccao, TipoPorTexto) {
    // For JSON the members decide: EnvioPY wins over an IdDocumento beside it (26, not 24), and an
    // array around the same member gives the next type up, 25 for 24 and 23 for 22. Text that fits
    // no rule, is malformed or is empty gives 0 and not an error.
    struct Caso {
        const char* texto;
        uint32_t tipo;
    } casos[] = {
        {"<NFe><infNFe><ide><mod>65</mod></ide></infNFe></NFe>", 1},
        {"<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe><ide><mod>55</mod></ide></infNFe></NFe>", 11},
        {"<NFe><infNFe><ide><mod>59</mod></ide></infNFe></NFe>", 0},
        {"<Contingencia><NFe><infNFe><ide><mod>65</mod></ide></infNFe></NFe></Contingencia>", 1},
        {"<Contingencia>  </Contingencia>", 0},
        {"<Envio><ModeloDocumento>NFe</ModeloDocumento><ide><mod>55</mod></ide></Envio>", 11},
        {"<Envio><ModeloDocumento>NFCe</ModeloDocumento><ide><mod>65</mod></ide></Envio>", 1},
        {"<Envio><ModeloDocumento>NFCe</ModeloDocumento></Envio>", 0},
        {"<Envio><ModeloDocumento>NFSE</ModeloDocumento></Envio>", 12},
        {"<Envio><ModeloDocumento>NFSe</ModeloDocumento></Envio>", 12},
        {"<Envio/>", 0},
        // The first in document order, at any depth; "mod" counts only under "ide".
        {"<Envio><x><ModeloDocumento>NFe</ModeloDocumento></x><ModeloDocumento>NFSe</ModeloDocumento><ide><mod>55"
         "</mod></ide></Envio>", 11},
        {"<NFe><infNFe><det><mod>55</mod></det><ide><mod>65</mod></ide><ide><mod>55</mod></ide></infNFe></NFe>", 1},
        {"<n:NFe xmlns:n=\"u\"><n:infNFe><n:ide><n:mod>55</n:mod></n:ide></n:infNFe></n:NFe>", 11},
        {"<CFe><infCFe><ide><cUF>23</cUF></ide></infCFe></CFe>", 7},
        {"<CFe><infCFe><ide><cUF>35</cUF></ide></infCFe></CFe>", 3},
        {"<CFe/>", 3},
        {"<CFeCanc><infCFe><ide><cUF>23</cUF></ide></infCFe></CFeCanc>", 8},
        {"<CFeCanc><infCFe><ide><cUF>2</cUF></ide></infCFe></CFeCanc>", 4},
        {"<DescartarDocumento/>", 16},
        {"<Inutilizacao/>", 20},
        {"<EnvioEvento><ModeloDocumento>CFE</ModeloDocumento></EnvioEvento>", 4},
        {"<EnvioEvento><ModeloDocumento>NFCe</ModeloDocumento></EnvioEvento>", 16},
        {"<Documento><NFe/></Documento>", 15},
        {"<Consulta/>", 17},
        {"<ConsultaEmpresa/>", 17},
        {"<Outra/>", 0},
        {"<nao fecha", 0},
        {"{\"EnvioPY\":{},\"IdDocumento\":{}}", 26},
        {"{\"IdDocumento\":{}}", 24},
        {"{\"CodTipoEvento\":1}", 22},
        {"{\"Filtros\":{}}", 21},
        {"{\"TipoDocumentoInterno\":3}", 29},
        {"{\"TipoDocumentoInterno\":0}", 0},
        {"[{\"IdDocumento\":{}}]", 25},
        {"[{\"CodTipoEvento\":2}]", 23},
        {"{\"outro\":1}", 0},
        {"nao e json", 0},
        {"", 0},
    };
    // One factory classifies the whole table, so nothing from one text may influence the next.
    DocumentoGenerico fabrica;
    for (const Caso& c : casos) EXPECT_EQ(fabrica.tipoDocumento(c.texto), c.tipo) << c.texto;
}

// The same text changes type with the configuration. An EnvioEvento for CFe is type 4 while
// EMITIR_MFE is absent or "0", and 8 once it is "1".
TEST_F(Deteccao, ConfiguracaoDecideEventoCFeEConversaoSAT) {
    DocumentoGenerico fabrica;
    const char* evento = "<EnvioEvento><ModeloDocumento>CFe</ModeloDocumento></EnvioEvento>";
    EXPECT_EQ(fabrica.tipoDocumento(evento), 4u);
    geral.config.GravaParametro("EMITIR_MFE", "0");
    EXPECT_EQ(fabrica.tipoDocumento(evento), 4u);
    // The factory was made before this value was written and still has to see it, so the parameter
    // is read at each classification and not kept from construction.
    geral.config.GravaParametro("EMITIR_MFE", "1");
    EXPECT_EQ(fabrica.tipoDocumento(evento), 8u);

    char cfe[] = "<CFe><infCFe><ide><cUF>35</cUF></ide></infCFe></CFe>";
    std::unique_ptr<DocumentoGeral> d(fabrica.novoDocumento(cfe));
    EXPECT_EQ(d->tipo(), 3u);
    // With this value the factory turns the same CFe text into a document of type 1, where it gave
    // type 3 a moment before.
    geral.config.GravaParametro("CONVERTER_SAT_ENTRADA", "2");
    d.reset(fabrica.novoDocumento(cfe));
    EXPECT_EQ(d->tipo(), 1u);
}

// Each kind gets its own class, loaded and free of errors; the rest are
// ready generic documents.
TEST_F(Deteccao, FabricaDaACadaTipoSuaClasse) {
    struct Caso {
        const char* texto;
        uint32_t tipo;
        // Held by reference because std::type_info cannot be copied.
        const std::type_info& classe;
    } casos[] = {
        {"<NFe><infNFe><ide><mod>65</mod></ide></infNFe></NFe>", 1, typeid(DocumentoNFCe)},
        {"<NFe><infNFe><ide><mod>55</mod></ide></infNFe></NFe>", 11, typeid(DocumentoNFCe)},
        {"<CFe/>", 3, typeid(DocumentoSAT)},
        {"<CFeCanc/>", 4, typeid(DocumentoCancelaSAT)},
        {"<CFe><infCFe><ide><cUF>23</cUF></ide></infCFe></CFe>", 7, typeid(DocumentoMFE)},
        {"<CFeCanc><infCFe><ide><cUF>23</cUF></ide></infCFe></CFeCanc>", 8, typeid(DocumentoCancelaMFE)},
        {"<Envio><ModeloDocumento>NFSe</ModeloDocumento></Envio>", 12, typeid(DocumentoNFSe)},
        {"{\"IdDocumento\":{}}", 24, typeid(DocumentoDE)},
        {"{\"EnvioPY\":{}}", 26, typeid(DocumentoDEEnvioPY)},
        {"<Consulta><CnpjEmissor>1</CnpjEmissor></Consulta>", 17, typeid(DocumentoGenerico)},
        {"<Documento/>", 15, typeid(DocumentoGenerico)},
        {"{\"Filtros\":{}}", 21, typeid(DocumentoGenerico)},
        {"<Outra/>", 0, typeid(DocumentoGenerico)},
    };
    DocumentoGenerico fabrica;
    for (const Caso& c : casos) {
        std::string t = c.texto;
        std::unique_ptr<DocumentoGeral> d(fabrica.novoDocumento(&t[0]));
        // ultimoDocumento gives the pointer that d already owns, so it is a view of the document,
        // good for as long as d lives; taking ownership of it too would free the document twice.
        EXPECT_EQ(fabrica.ultimoDocumento(), d.get());
        EXPECT_EQ(d->tipo(), c.tipo) << c.texto;
        // typeid applied to a reference to a polymorphic object gives the class really made; on
        // the static type alone every row would look like DocumentoGeral.
        const DocumentoGeral& feito = *d;
        EXPECT_EQ(typeid(feito), c.classe) << c.texto;
        EXPECT_EQ(d->codigoErro(), 0) << c.texto;
        // The XML input copy exists for markup alone: a text that starts with '<' must have one,
        // and a JSON text must give null.
        EXPECT_EQ(d->dadosXMLEntrada() != nullptr, c.texto[0] == '<') << c.texto;
    }
}

// The factory and a plain load keep the same synchronised text: the tree
// written back, as DocumentoXML::sincroniza writes it.
TEST_F(Deteccao, TextoSincronizadoIgualPelaFabricaEPelaCarga) {
    // The texts are chosen for what writing a tree back can change: white space between elements,
    // an empty element, an entity and a numeric reference, a declared ISO-8859-1 encoding, a text
    // that does not parse, and JSON with spaces and its keys out of alphabetical order.
    const char* textos[] = {
        "<Consulta>\n  <CnpjEmissor>1</CnpjEmissor>\n  <Vazio></Vazio>\n  <A>x &amp; &#60;</A>\n</Consulta>",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Inutilizacao><Motivo>a\xe7\xe3o</Motivo></Inutilizacao>",
        "<nao fecha",
        "{\"Filtros\": {\"b\": 1, \"a\": 2}}",
    };
    for (const char* t : textos) {
        DocumentoGenerico fabrica;
        // Each load gets its own writable copy, so a change that one makes to its buffer cannot
        // reach the other.
        std::string a = t, b = t;
        std::unique_ptr<DocumentoGeral> feito(fabrica.novoDocumento(&a[0]));
        DocumentoGenerico carregado;
        carregado.carregaDados(&b[0]);
        ASSERT_NE(feito->dados(), nullptr) << t;
        EXPECT_STREQ(feito->dados(), carregado.dados()) << t;
        // JSON has no XML tree to compare with, so for it the two loads are compared with each
        // other and nothing more. The unclosed markup does go through this check.
        if (t[0] == '<') {
            DocumentoXML x;
            x.carregaDocumento(t);
            x.sincroniza();
            EXPECT_STREQ(feito->dados(), x.dados()) << t;
        }
    }
}

// The company key comes from whichever element the request kind uses for it. For JSON it is the
// RUC, a dash and the integration code padded to ten digits: "80012345" and "7" give
// 80012345-0000000007, while CI() keeps the plain "7". A RUC of nine digits or a code of eleven
// leaves key, RUC and CI all empty.
TEST_F(Deteccao, EmpresaEAmbienteDoDocumentoGenerico) {
    struct Caso {
        const char* texto;
        const char* chave;
        const char* ruc;
        const char* ci;
        // The environment stays 0 when the request names no company, even if it has a tpAmb of 2.
        // A company element that is present but too long still lets the 2 through, although the
        // key itself is left empty.
        int ambiente;
    } casos[] = {
        {"<Consulta><CnpjEmissor>11222333000181</CnpjEmissor><tpAmb>2</tpAmb></Consulta>", "11222333000181", "", "", 2},
        {"<ConsultaEmpresa><CNPJ>1</CNPJ></ConsultaEmpresa>", "1", "", "", 0},
        {"<EnvioEvento><Evento><NtfCnpjEmissor>3</NtfCnpjEmissor><tpAmb>1</tpAmb></Evento></EnvioEvento>", "3", "", "", 1},
        {"<DescartarDocumento><CNPJ_emit>4</CNPJ_emit><tpAmb>2</tpAmb></DescartarDocumento>", "4", "", "", 2},
        {"<Inutilizacao><CnpjEmissor>5</CnpjEmissor><tpAmb>1</tpAmb></Inutilizacao>", "5", "", "", 1},
        {"<Envio><emit><CNPJ_emit>6</CNPJ_emit></emit><ide><tpAmb>2</tpAmb></ide></Envio>", "6", "", "", 2},
        {"<Consulta><tpAmb>2</tpAmb></Consulta>", "", "", "", 0},
        // A key that does not fit is refused, never cut to another company's.
        {"<Consulta><CnpjEmissor>112223330001811234567</CnpjEmissor><tpAmb>2</tpAmb></Consulta>", "", "", "", 2},
        {"{\"RUC\":\"80012345\",\"tpAmb\":1,\"CodIntegracion\":\"7\",\"Filtros\":{}}", "80012345-0000000007", "80012345", "7", 1},
        {"{\"RUC\":\"800123456\",\"CodIntegracion\":\"7\"}", "", "", "", 0},
        {"{\"RUC\":\"1\",\"CodIntegracion\":\"12345678901\"}", "", "", "", 0},
        {"{\"tpAmb\":2}", "", "", "", 0},
    };
    for (const Caso& c : casos) {
        DocumentoGenerico d;
        std::string t = c.texto;
        d.carregaDados(&t[0]);
        // EXPECT_STREQ treats null and "" as different, so these accessors must return an empty
        // string, not null, when there is no value.
        EXPECT_STREQ(d.CNPJ(), c.chave) << c.texto;
        EXPECT_STREQ(d.RUC(), c.ruc) << c.texto;
        EXPECT_STREQ(d.CI(), c.ci) << c.texto;
        EXPECT_EQ(d.ambiente(), c.ambiente) << c.texto;
    }
}

TEST_F(Deteccao, ReciboDeErroDeInutilizacao) {
    DocumentoGenerico d;
    // Without an error there is no receipt, so a caller has to check for null before using the
    // result.
    EXPECT_EQ(d.reciboErroInutilizacao(), nullptr);
    d.configuraErro(241, "Um numero & <outro>");
    // Each call builds a new receipt that the caller owns; the reset further down frees this one.
    // The message goes in as text, so its & and < come out escaped and cannot break the receipt's
    // markup.
    std::unique_ptr<DocumentoGeral> r(d.reciboErroInutilizacao());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->tipo(), 14u);
    EXPECT_STREQ(r->dados(),
                 "<Documento><DocModelo>NFCe</DocModelo><Situacao><SitCodigo>241</SitCodigo>"
                 "<SitDescricao>Um numero &amp; &lt;outro&gt;</SitDescricao></Situacao></Documento>");
    // A null message is allowed and leaves the description element in place but empty.
    d.configuraErro(5, nullptr);
    r.reset(d.reciboErroInutilizacao());
    EXPECT_NE(strstr(r->dados(), "<SitDescricao></SitDescricao>"), nullptr);
}

// Builds the smallest authorised document the classification can work on: mod says which kind it
// is and cStat how it was answered. The environment is fixed at 2, which the test of repeated
// loading relies on.
const std::string NFCE_PROC(const char* mod, const char* cStat) {
    return std::string("<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\"><NFe><infNFe><ide><mod>") + mod +
           "</mod><tpAmb>2</tpAmb></ide></infNFe></NFe><protNFe><infProt><cStat>" + cStat +
           "</cStat></infProt></protNFe></nfeProc>";
}

// The kind comes from the inner document, not from the wrapper. With mod 65, a cStat of 100 gives
// 1, 108 gives 2 and 150 gives 0; mod 55 with 100 gives 5, and mod 59 gives 0. The wrapper may be
// Documento or Retorno, and the content may be base64 or escaped XML. A JSON reply with
// CodEstadoDocumento 2 or "5" is kind 7, while 99 with an XML beside it is 8.
TEST_F(Deteccao, TipoDoRecibo) {
    const std::string rde = "<rDE><DE><gTimb><dNumTim>12345678</dNumTim></gTimb></DE></rDE>";
    struct Caso {
        std::string texto;
        int tipo;
        // Set in the one row where a JSON reply carries an XML but no CodEstadoDocumento; a state
        // in the reply leaves the returned JSON null.
        bool retornoJSON;
    } casos[] = {
        {"<Documento><DocXMLBase64>" + b64(NFCE_PROC("65", "100")) + "</DocXMLBase64></Documento>", 1, false},
        {"<Documento><DocXMLBase64>" + b64(NFCE_PROC("65", "150")) + "</DocXMLBase64></Documento>", 0, false},
        {"<Documento><DocXMLBase64>" + b64(NFCE_PROC("65", "108")) + "</DocXMLBase64></Documento>", 2, false},
        {"<Retorno><DocXML>" + b64(NFCE_PROC("55", "100")) + "</DocXML></Retorno>", 5, false},
        {"<Retorno><DocXML>" + b64(NFCE_PROC("59", "100")) + "</DocXML></Retorno>", 0, false},
        {"<Documento><DocXMLBase64>" + b64("<CFe><infCFe><ide><signAC>x</signAC></ide></infCFe></CFe>") +
             "</DocXMLBase64></Documento>",
         3, false},
        {"<Documento><DocXMLBase64>" + b64("<CFeCanc><infCFe><ide><cUF>35</cUF></ide></infCFe></CFeCanc>") +
             "</DocXMLBase64></Documento>",
         4, false},
        {"<EnviarLoteRpsResposta><NumeroLote>1</NumeroLote></EnviarLoteRpsResposta>", 6, false},
        // Without DocCompleto nothing is dug out, so nothing is classified.
        {"<Retorno><NFSe><NFSeCodVerificacao>A</NFSeCodVerificacao></NFSe></Retorno>", 0, false},
        {"<Retorno><NFSe><NFSeCodVerificacao>A</NFSeCodVerificacao></NFSe><DocCompleto>" +
             b64("<NFSe><NFSeCodVerificacao>A</NFSeCodVerificacao><tpAmb>1</tpAmb></NFSe>") + "</DocCompleto></Retorno>",
         6, false},
        {"<NFe><infNFe><ide><mod>65</mod><tpEmis>9</tpEmis></ide></infNFe></NFe>", 2, false},
        // Escaped XML inside Documento is dug out.
        {"<Resposta><Documento>&lt;Interno&gt;&lt;DocXMLBase64&gt;" + b64(NFCE_PROC("65", "100")) +
             "&lt;/DocXMLBase64&gt;&lt;/Interno&gt;</Documento></Resposta>",
         1, false},
        {"<Documento><DocModelo>NFCe</DocModelo><DocXMLBase64></DocXMLBase64></Documento>", 0, false},
        {"{\"CodEstadoDocumento\":2}", 7, false},
        {"{\"CodEstadoDocumento\":\"5\"}", 7, false},
        {"{\"CodEstadoDocumento\":99,\"XMLBase64\":\"" + b64(rde) + "\"}", 8, false},
        {"{\"XMLBase64\":\"" + b64(rde) + "\"}", 7, true},
        {" <Documento/>", 0, false},
    };
    for (const Caso& c : casos) {
        DocumentoRecibo r;
        std::string t = c.texto;
        r.carregaDados(&t[0]);
        EXPECT_EQ(r.tipoRecibo(), c.tipo) << c.texto;
        // A returned document is expected wherever a kind was found, except for a JSON reply
        // without XMLBase64: {"CodEstadoDocumento":2} is kind 7 from its state alone and has no
        // inner document to give.
        bool xmlRetornado = c.tipo != 0 && !(c.texto[0] == '{' && c.texto.find("XMLBase64") == std::string::npos);
        EXPECT_EQ(r.dadosDocumentoRetorno() != nullptr, xmlRetornado) << c.texto;
        EXPECT_EQ(r.dadosDocumentoJSONRetorno() != nullptr, c.retornoJSON) << c.texto;
        // For markup the receipt keeps the text exactly as it was received, with the base64 still
        // in place. The test is on the first character, so the row that begins with a space is not
        // compared.
        if (c.texto[0] == '<') {
            EXPECT_STREQ(r.dados(), c.texto.c_str());
        }
    }
}

// The returned document's environment is its first tpAmb in document
// order, whatever its prefix or depth: the value "//*[local-name()='tpAmb']"
// gives.
TEST_F(Deteccao, AmbienteDoDocumentoRetornadoComoAConsulta) {
    // None of these has a mod, so the environment has to be found without help from the document's
    // kind. The rows cover a tpAmb that comes before a second one, a prefixed one, one deeper than
    // its rival, one whose text sits in a child element, an empty one, a longer name that merely
    // begins with tpAmb, and an attribute of that name.
    const char* retornados[] = {
        ("<nfeProc><NFe><infNFe><ide><tpAmb>1</tpAmb></ide></infNFe></NFe><protNFe><infProt><tpAmb>2</tpAmb>"
         "</infProt></protNFe></nfeProc>"),
        "<p:nfeProc xmlns:p=\"urn:p\"><p:protNFe><p:infProt><p:tpAmb>2</p:tpAmb></p:infProt></p:protNFe></p:nfeProc>",
        "<nfeProc><a><b><c><tpAmb>1</tpAmb></c></b></a><tpAmb>2</tpAmb></nfeProc>",
        "<nfeProc><tpAmb><x>2</x></tpAmb><tpAmb>1</tpAmb></nfeProc>",
        "<nfeProc><tpAmbiente>1</tpAmbiente><tpAmb/><tpAmb>2</tpAmb></nfeProc>",
        "<nfeProc><ide tpAmb=\"1\"/></nfeProc>",
    };
    for (const char* retornado : retornados) {
        DocumentoXML consulta(retornado);
        // The expected value is computed by queries over the same text, not written in the table.
        // A fresh receipt's own environment goes in as the second argument, so both sides start
        // from the same value.
        int ambiente = ambientePorConsultas(consulta, DocumentoRecibo().ambiente());
        DocumentoRecibo r;
        std::string t = "<Documento><DocXMLBase64>" + b64(retornado) + "</DocXMLBase64></Documento>";
        r.carregaDados(&t[0]);
        EXPECT_EQ(r.ambiente(), ambiente) << retornado;
    }
}

// An authorised NF-e is read in one pass, without its tree: its kind,
// environment, text and name are those the queries over its tree give, for
// every shape the pass must leave to the tree.
TEST_F(Deteccao, NfeProcLidoSemArvoreComoAsConsultas) {
    // Puts the given contents into ide and infProt of an otherwise fixed document. The root's name
    // can be changed, to check that nfeProcX is treated as the queries treat it and not matched by
    // its first letters. The fixed Id gives the last comparison something to find.
    auto proc = [](const std::string& ide, const std::string& prot, const char* raiz = "nfeProc") {
        return std::string("<") + raiz + " xmlns=\"http://www.portalfiscal.inf.br/nfe\"><NFe><infNFe Id=\"NFe3524\"><ide>" +
               ide + "</ide></infNFe></NFe><protNFe><infProt>" + prot + "</infProt></protNFe></" + raiz + ">";
    };
    const std::string autorizado = "<chNFe>3524</chNFe><cStat>100</cStat>";
    // Most rows hold something that a reader stopping at the next '<' would get wrong. In "6<!-- x
    // -->5" it would see 6, but the element's value is 65; "&#50;" is the character 2; CDATA, a
    // child element, a processing instruction or an entity from the DOCTYPE also split or hide the
    // value. Others vary the path, the prefix or the encoding.
    const std::string retornados[] = {
        proc("<mod>65</mod><tpAmb>2</tpAmb>", autorizado),
        proc("<mod>55</mod><tpAmb>1</tpAmb>", "<tpAmb>2</tpAmb><cStat>100</cStat>"),
        proc("<mod>65</mod>", "<tpAmb>1</tpAmb><cStat> 108 </cStat>"),
        proc("<mod>65</mod><tpAmb>&#50;</tpAmb>", "<cStat>109</cStat>"),
        proc("<mod>65</mod>", "<cStat>150</cStat>"),
        proc("<mod>65</mod>", ""),
        proc("<mod>59</mod>", autorizado),
        proc("<mod>6<!-- x -->5</mod>", autorizado),
        proc("<mod><![CDATA[65]]></mod>", autorizado),
        proc("<mod> <![CDATA[65]]></mod>", autorizado),
        proc("<mod><x>65</x></mod>", autorizado),
        proc("<mod>65</mod><tpAmb><x>1</x></tpAmb>", autorizado),
        proc("<mod>65</mod><tpAmb> 2<?p?></tpAmb>", autorizado),
        proc("<mod>65</mod>", "<cStat><!-- c -->100</cStat>"),
        proc("<mod>65</mod>", autorizado, "nfeProcX"),
        "<p:nfeProc xmlns:p=\"urn:p\"><p:NFe><p:infNFe><p:ide><p:mod>65</p:mod><p:tpAmb>1</p:tpAmb></p:ide></p:infNFe>"
        "</p:NFe><p:protNFe><p:infProt><p:cStat>100</p:cStat></p:infProt></p:protNFe></p:nfeProc>",
        "<p:nfeProc><NFe><infNFe><ide><mod>65</mod></ide></infNFe></NFe><protNFe><infProt><cStat>100</cStat>"
        "</infProt></protNFe></p:nfeProc>",
        // Two NF-e, a mod off the path: the first on the path counts.
        "<nfeProc><NFe><infNFe><ide><mod>55</mod></ide></infNFe></NFe><NFe><infNFe><ide><mod>65</mod></ide></infNFe>"
        "</NFe><protNFe><infProt><cStat>100</cStat></infProt></protNFe></nfeProc>",
        "<nfeProc><x><NFe><infNFe><ide><mod>65</mod></ide></infNFe></NFe></x><NFe><infNFe><ide><mod>55</mod>"
        "</ide></infNFe></NFe></nfeProc>",
        "<nfeProc><NFe><infNFe><ide><x><mod>65</mod></x></ide></infNFe></NFe><protNFe><infProt><cStat>100</cStat>"
        "</infProt></protNFe></nfeProc>",
        "<!DOCTYPE nfeProc [<!ENTITY m \"65\">]><nfeProc><NFe><infNFe><ide><mod>&m;</mod></ide></infNFe></NFe>"
        "<protNFe><infProt><cStat>100</cStat></infProt></protNFe></nfeProc>",
        proc("<mod>65</mod><xNome>Jos\xe9</xNome>", autorizado),   // ISO-8859-1
    };
    for (const std::string& retornado : retornados) {
        // The reference is parsed from the same bytes that go into the receipt as base64, so both
        // sides see the same encoding and the same markup.
        DocumentoXML consulta(retornado.c_str());
        int tipo = tipoReciboPorConsultas(consulta);

        DocumentoRecibo r;
        std::string t = "<Documento><DocXMLBase64>" + b64(retornado) + "</DocXMLBase64></Documento>";
        r.carregaDados(&t[0]);
        EXPECT_EQ(r.tipoRecibo(), tipo) << retornado;
        EXPECT_EQ(r.ambiente(), ambientePorConsultas(consulta, DocumentoRecibo().ambiente())) << retornado;
        // Kind 0 leaves no returned document, so there is no text, name or tree to compare.
        if (tipo == 0) continue;
        ASSERT_NE(r.docXMLRetorno(), nullptr);
        EXPECT_STREQ(r.dadosDocumentoRetorno(), consulta.dados()) << retornado;
        // nome() may be null, and a std::string cannot be built from null, so both sides use "-"
        // for it.
        EXPECT_EQ(std::string(r.docXMLRetorno()->nome() ? r.docXMLRetorno()->nome() : "-"),
                  std::string(consulta.nome() ? consulta.nome() : "-"))
            << retornado;
        // An XPath needs a tree, so this also checks that the receipt can still supply one after
        // reading the text in a single pass. Two null results count as equal, which covers the
        // rows without an Id.
        EXPECT_STREQ(r.docXMLRetorno()->xpath("(//@Id)[1]"), consulta.xpath("(//@Id)[1]")) << retornado;
    }
}

// Loading is a full replacement, not an addition. The kind goes from mod 65 to mod 55 (5), and a
// JSON text afterwards must clear what the XML left behind: the kind returns to 0 and docXML() to
// null. A field that a load forgets to reset would show the previous reply's value here.
TEST_F(Deteccao, ReciboCarregadoDuasVezesGuardaSoOSegundo) {
    DocumentoRecibo r;
    std::string a = "<Documento><DocXMLBase64>" + b64(NFCE_PROC("65", "100")) + "</DocXMLBase64></Documento>";
    r.carregaDados(&a[0]);
    EXPECT_EQ(r.ambiente(), 2);
    EXPECT_NE(strstr(r.dadosDocumentoRetorno(), "nfeProc"), nullptr);
    std::string b = "<Documento><DocXMLBase64>" + b64(NFCE_PROC("55", "100")) + "</DocXMLBase64></Documento>";
    r.carregaDados(&b[0]);
    EXPECT_EQ(r.tipoRecibo(), 5);
    EXPECT_STREQ(r.dados(), b.c_str());
    std::string c = "{}";
    r.carregaDados(&c[0]);
    EXPECT_EQ(r.tipoRecibo(), 0);
    EXPECT_EQ(r.docXML(), nullptr);
    EXPECT_STREQ(r.dados(), "{}");
}

}  // namespace
