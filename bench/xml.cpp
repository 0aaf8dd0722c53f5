// Cost of the XML work of one emission: parsing a 50-item NFC-e and the ten
// XPath queries a builder runs on it, the canonical form its signature
// digest needs, one schema validation against the built-in NF-e schemas
// (compiled anew on each call, as the validator does), and writing the tree
// back as text, by libxml2's dump and by our own walk; and taking the NF-e
// a reply embeds out of it, beside libxml2's dump of the same element.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "foundation/createxml.h"
#include "foundation/documento_xml.h"
#include "foundation/serializa_xml.h"
#include "foundation/xml.h"
#include "foundation/xml_digest.h"
#include "foundation/xml_esquemas.h"

namespace {

// Leaves NFe and infNFe open: the items go in after it and RODAPE closes both. The escaped
// ampersand in xNome gives the parser and the serializers an entity to handle.
const char* const CABECALHO = R"XML(<NFe xmlns="http://www.portalfiscal.inf.br/nfe"><infNFe versao="4.00" Id="NFe35240112345678000195650010000012341123456780"><ide><cUF>35</cUF><cNF>12345678</cNF><natOp>VENDA</natOp><mod>65</mod><serie>1</serie><nNF>1234</nNF><dhEmi>2024-01-15T10:30:00-03:00</dhEmi><tpNF>1</tpNF><idDest>1</idDest><cMunFG>3550308</cMunFG><tpImp>4</tpImp><tpEmis>1</tpEmis><cDV>0</cDV><tpAmb>2</tpAmb><finNFe>1</finNFe><indFinal>1</indFinal><indPres>1</indPres><procEmi>0</procEmi><verProc>KovrenaFW 1.49.3</verProc></ide><emit><CNPJ>12345678000195</CNPJ><xNome>A &amp; B COMERCIO LTDA</xNome><enderEmit><xLgr>RUA DAS FLORES</xLgr><nro>100</nro><xBairro>CENTRO</xBairro><cMun>3550308</cMun><xMun>SAO PAULO</xMun><UF>SP</UF><CEP>01001000</CEP><cPais>1058</cPais><xPais>BRASIL</xPais></enderEmit><IE>111111111111</IE><CRT>1</CRT></emit>)XML";
const char* const ITEM = R"XML(<det nItem="1"><prod><cProd>0001</cProd><cEAN>SEM GTIN</cEAN><xProd>NOTA FISCAL EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL</xProd><NCM>22021000</NCM><CFOP>5102</CFOP><uCom>UN</uCom><qCom>1.0000</qCom><vUnCom>10.00</vUnCom><vProd>10.00</vProd><cEANTrib>SEM GTIN</cEANTrib><uTrib>UN</uTrib><qTrib>1.0000</qTrib><vUnTrib>10.00</vUnTrib><indTot>1</indTot></prod><imposto><ICMS><ICMSSN102><orig>0</orig><CSOSN>102</CSOSN></ICMSSN102></ICMS><PIS><PISOutr><CST>99</CST><vBC>0.00</vBC><pPIS>0.0000</pPIS><vPIS>0.00</vPIS></PISOutr></PIS><COFINS><COFINSOutr><CST>99</CST><vBC>0.00</vBC><pCOFINS>0.0000</pCOFINS><vCOFINS>0.00</vCOFINS></COFINSOutr></COFINS></imposto></det>)XML";
// Closes infNFe, then adds the QR code text as CDATA and a Signature whose digest, value and
// certificate are empty, as a document stands before signing.
const char* const RODAPE = R"XML(<total><ICMSTot><vBC>0.00</vBC><vICMS>0.00</vICMS><vICMSDeson>0.00</vICMSDeson><vFCP>0.00</vFCP><vBCST>0.00</vBCST><vST>0.00</vST><vFCPST>0.00</vFCPST><vFCPSTRet>0.00</vFCPSTRet><vProd>10.00</vProd><vFrete>0.00</vFrete><vSeg>0.00</vSeg><vDesc>0.00</vDesc><vII>0.00</vII><vIPI>0.00</vIPI><vIPIDevol>0.00</vIPIDevol><vPIS>0.00</vPIS><vCOFINS>0.00</vCOFINS><vOutro>0.00</vOutro><vNF>10.00</vNF></ICMSTot></total><transp><modFrete>9</modFrete></transp><pag><detPag><tPag>01</tPag><vPag>10.00</vPag></detPag></pag><infAdic><infCpl>Obrigado pela preferencia</infCpl></infAdic></infNFe><infNFeSupl><qrCode><![CDATA[https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode?p=35240112345678000195650010000012341123456780|2|2|1|0123456789ABCDEF0123456789ABCDEF01234567]]></qrCode><urlChave>https://www.homologacao.nfce.fazenda.sp.gov.br/consulta</urlChave></infNFeSupl><Signature xmlns="http://www.w3.org/2000/09/xmldsig#"><SignedInfo><CanonicalizationMethod Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/><SignatureMethod Algorithm="http://www.w3.org/2000/09/xmldsig#rsa-sha1"/><Reference URI="#NFe35240112345678000195650010000012341123456780"><Transforms><Transform Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/><Transform Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/></Transforms><DigestMethod Algorithm="http://www.w3.org/2000/09/xmldsig#sha1"/><DigestValue></DigestValue></Reference></SignedInfo><SignatureValue></SignatureValue><KeyInfo><X509Data><X509Certificate></X509Certificate></X509Data></KeyInfo></Signature></NFe>)XML";
// Must equal the Id attribute in CABECALHO, since the canonical form and digest benchmarks look
// the element up by it.
const char* const ID = "NFe35240112345678000195650010000012341123456780";

// Joins header, items and footer with no white space between them, so the tree has no blank text
// nodes among the det elements.
std::string nfeComItens(int itens) {
    std::string t = CABECALHO;
    std::string item = ITEM;
    for (int i = 1; i <= itens; i++) {
        std::string d = item;
        // Nine characters, the whole attribute, are replaced: for the twelfth item nItem="1"
        // becomes nItem="12". Were that text missing from ITEM, find would return npos and replace
        // would throw.
        d.replace(d.find("nItem=\"1\""), 9, "nItem=\"" + std::to_string(i) + "\"");
        t += d;
    }
    return t + RODAPE;
}

// Built on the first call and kept until exit, so references to it stay valid and the timed loops
// do not pay for making it.
const std::string& nfce50() {
    static const std::string texto = nfeComItens(50);
    return texto;
}

// XPath 1.0 matches an unprefixed name only to elements in no namespace, and these are in the NF-e
// default namespace, hence local-name(). The query for item 50 has to get past the 49 before it,
// and finds nothing in a document with fewer items.
const char* const CONSULTAS[10] = {
    "//*[local-name()='infNFe']/@Id",
    "//*[local-name()='ide']/*[local-name()='cUF']",
    "//*[local-name()='ide']/*[local-name()='mod']",
    "//*[local-name()='ide']/*[local-name()='serie']",
    "//*[local-name()='ide']/*[local-name()='nNF']",
    "//*[local-name()='ide']/*[local-name()='dhEmi']",
    "//*[local-name()='emit']/*[local-name()='CNPJ']",
    "//*[local-name()='det'][@nItem='50']/*[local-name()='prod']/*[local-name()='vProd']",
    "//*[local-name()='total']/*[local-name()='ICMSTot']/*[local-name()='vNF']",
    "//*[local-name()='pag']/*[local-name()='detPag']/*[local-name()='tPag']",
};

}  // namespace

static void BM_ParseE10Consultas(benchmark::State& state) {
    const std::string& xml = nfce50();
    for (auto _ : state) {
        DocumentoXML d(xml.c_str());
        // xpath takes a format, so the query goes in as its argument and is never read as a format
        // itself.
        for (const char* c : CONSULTAS) benchmark::DoNotOptimize(d.xpath("%s", c));
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)xml.size());
}
BENCHMARK(BM_ParseE10Consultas)->Unit(benchmark::kMicrosecond);

static void BM_C14nInfNFe(benchmark::State& state) {
    const std::string& xml = nfce50();
    // The document is parsed once, before the loop, leaving only the look-up by Id and the
    // canonical dump in the timing.
    xmlXPathContextPtr c = criaPathContext(xml.c_str());
    for (auto _ : state) {
        char* t = BuscaTextoPorID(c->doc, ID);
        benchmark::DoNotOptimize(t);
        free(t);
    }
    liberaPathContext(c);
}
BENCHMARK(BM_C14nInfNFe)->Unit(benchmark::kMicrosecond);

// DigestXML starts from the text rather than a tree, so unlike BM_C14nInfNFe the time includes
// getting from the text to the element.
static void BM_DigestXML(benchmark::State& state) {
    const std::string& xml = nfce50();
    for (auto _ : state) {
        char* d = DigestXML(xml.c_str(), ID, "http://www.w3.org/2000/09/xmldsig#sha1");
        benchmark::DoNotOptimize(d);
        free(d);
    }
}
BENCHMARK(BM_DigestXML)->Unit(benchmark::kMicrosecond);

static void BM_ValidacaoEsquema(benchmark::State& state) {
    const std::string& xml = nfce50();
    xmlXPathContextPtr c = criaPathContext(xml.c_str());
    // Checked first, outside the timing, because a rejected document would time the error path.
    // There is no return: after SkipWithError the loop runs no iterations and the context is still
    // released.
    if (is_valid(c->doc, "nfe_v4.00.xsd") != 1) state.SkipWithError("documento invalido");
    for (auto _ : state) benchmark::DoNotOptimize(is_valid(c->doc, "nfe_v4.00.xsd"));
    liberaPathContext(c);
}
BENCHMARK(BM_ValidacaoEsquema)->Unit(benchmark::kMillisecond);

static void BM_CreateXml50Itens(benchmark::State& state) {
    for (auto _ : state) {
        createxml x;
        x.Inicia();
        x.AbreGrupo("NFe");
        // The namespace and the Id belong to the start tag just opened, so they are given before
        // any child.
        x.Namespace("http://www.portalfiscal.inf.br/nfe", nullptr);
        x.AbreGrupo("infNFe");
        x.Atributo("Id", ID);
        for (int i = 1; i <= 50; i++) {
            x.AbreGrupo("det");
            x.ElementoFormato("nItem", "%d", i);
            x.ElementoTexto("xProd", "PRODUTO A & B");
            x.Elemento("vProd", "10.00");
            x.FechaGrupo();
        }
        // Closes infNFe, and the next call NFe; groups close in reverse order of opening, before
        // Dados is asked for the text.
        x.FechaGrupo();
        x.FechaGrupo();
        char* t = x.Dados();
        benchmark::DoNotOptimize(t);
        free(t);
    }
}
BENCHMARK(BM_CreateXml50Itens)->Unit(benchmark::kMicrosecond);

static void BM_Parse(benchmark::State& state) {
    const std::string& xml = nfce50();
    for (auto _ : state) {
        // Parse and release alone, a base to set against the benchmarks that also parse inside
        // their loop.
        xmlXPathContextPtr c = criaPathContext(xml.c_str());
        liberaPathContext(c);
    }
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMicrosecond);

// Argument 0: libxml2's dump; 1: our walk (same bytes).
static void BM_SerializaNFe50Itens(benchmark::State& state) {
    const std::string& xml = nfce50();
    xmlXPathContextPtr c = criaPathContext(xml.c_str());
    // Both functions have the same signature, so one loop times either and the two results can be
    // compared directly.
    char* (*serializa)(xmlDocPtr) = state.range(0) ? serializaDocumentoXml : serializaDocumentoXmlLibxml2;
    // An untimed call gives the size for the throughput figure and shows whether the document is
    // accepted at all; strlen is reached only with a text.
    char* primeiro = serializa(c->doc);
    if (!primeiro) state.SkipWithError("documento recusado");
    size_t tamanho = primeiro ? strlen(primeiro) : 0;
    free(primeiro);
    for (auto _ : state) {
        char* t = serializa(c->doc);
        benchmark::DoNotOptimize(t);
        free(t);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)tamanho);
    liberaPathContext(c);
}
BENCHMARK(BM_SerializaNFe50Itens)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A document the service returns wraps the NF-e in a Documento element, and
// the library takes it out with xmlElemento (its canonical dump). Arguments:
// items, then 0 for libxml2's xmlNodeDump of the same element, 1 for ours.
static void BM_DumpDocumento(benchmark::State& state) {
    // The wrapper has no namespace, so the plain path /Retorno/Documento finds it although the NFe
    // within has one.
    const std::string xml = "<Retorno><Documento>" + nfeComItens((int)state.range(0)) + "</Documento></Retorno>";
    xmlXPathContextPtr c = criaPathContext(xml.c_str());
    xmlNodePtr documento = c ? xmlNodo(c, "/Retorno/Documento") : nullptr;
    if (!documento) {
        state.SkipWithError("documento recusado");
        liberaPathContext(c);
        return;
    }
    // Both branches set it on each pass and the last value is used, which is enough because the
    // document is the same throughout.
    size_t tamanho = 0;
    for (auto _ : state) {
        if (state.range(1)) {
            char* t = valorXmlDoNodo(documento);
            tamanho = t ? strlen(t) : 0;
            free(t);
        } else {
            xmlBufferPtr b = xmlBufferCreate();
            // The wrapper holds no text before the NFe, so children is the NFe itself. The final
            // zeros ask for no nesting level and no indentation, which would add bytes.
            xmlNodeDump(b, c->doc, documento->children, 0, 0);
            tamanho = (size_t)xmlBufferLength(b);
            xmlBufferFree(b);
        }
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)tamanho);
    liberaPathContext(c);
}
// From 500 to 8,000 items is 16 times the work, so a cost that grows faster than the document
// shows as a falling byte rate.
BENCHMARK(BM_DumpDocumento)->Args({500, 0})->Args({500, 1})->Args({8000, 0})->Args({8000, 1})
    ->Unit(benchmark::kMillisecond);
