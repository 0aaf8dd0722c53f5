#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ambiente_teste.h"
#include "documento_duble.h"
#include "documents/documento_recibo.h"
#include "documents/item_retorno.h"
#include "foundation/digitos.h"
#include "foundation/documento_xml.h"
#include "foundation/fila.h"
#include "transmission/comunica_contingencia.h"

namespace {

const char* const CHAVE = "35240111222333000181650010000000151000000159";

std::string nfce(const std::string& extraIde = "", const std::string& versao = " versao=\"4.00\"",
                 const std::string& id = std::string("NFe") + CHAVE, const std::string& depois = "") {
    return "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe Id=\"" + id + "\"" + versao +
           "><ide><cUF>35</cUF><mod>65</mod><serie>1</serie><nNF>15</nNF><tpEmis>9</tpEmis><tpAmb>2</tpAmb>" +
           extraIde + "</ide></infNFe>" + depois + "</NFe>";
}

std::string decodifica(const std::string& b64) {
    size_t n = 0;
    unsigned char* d = base64_decode(b64.c_str(), b64.size(), &n);
    std::string r(d ? (const char*)d : "", d ? n : 0);
    free(d);
    return r;
}

struct Resultado {
    int codigo;
    std::string mensagem;
    std::string recibo;
};

class ComunicaContingenciaTest : public TesteComDiretorio {
protected:
    Resultado item(GerenteComunica& c, int i) {
        ItemRetorno* it = (ItemRetorno*)c.listaDocumentoRetorno()->peek(i);
        EXPECT_NE(it, nullptr);
        if (!it) return {0, "", ""};
        char* t = it->dadosDocumento();
        Resultado r{it->status(), it->mensagem() ? it->mensagem() : "", t ? t : ""};
        free(t);
        return r;
    }
    std::string valor(const std::string& xml, const char* caminho) {
        DocumentoXML x(xml.c_str());
        char* v = x.xpath("%s", caminho);
        return v ? v : "<ausente>";
    }
    int roda(const std::string& comando, const std::string& texto) {
        std::string arq = raiz + "entrada.txt";
        escreverArquivo(arq, texto);
        std::string c = comando + " '" + arq + "' >/dev/null 2>&1";
        return system(c.c_str());
    }
};

TEST_F(ComunicaContingenciaTest, ComunicadorNovoEItensNaoRetiradosSaoApagados) {
    static std::atomic<int> apagados{0};
    apagados = 0;
    struct Recibo : DocumentoRecibo {
        ~Recibo() override { apagados++; }
    };
    ComunicaContingenciaNFSe c;
    EXPECT_EQ(c.status(), 2);
    EXPECT_EQ(c.codigo(), 0);
    EXPECT_EQ(c.mensagem(), nullptr);
    EXPECT_EQ(c.documentoRetornado(0), nullptr);

    DocumentoDuble d(DOC_NFSE_CONTINGENCIA);
    EXPECT_EQ(c.configuraRetornoDocumento(&d, 999, "x", nullptr), 0);
    EXPECT_EQ(d.codigoErro(), 0);

    {
        ComunicaBogusOffline b;
        ItemRetorno* it = new ItemRetorno(new Recibo(), 1, "ok");
        b.listaDocumentoRetorno()->put(it);
        b.listaDocumentoRetorno()->put(new ItemRetorno(new Recibo(), 1, "ok"));
    }
    EXPECT_EQ(apagados.load(), 2);
}

TEST_F(ComunicaContingenciaTest, ReciboNFCeEmContingencia) {
    DocumentoDuble d(DOC_NFCE_CONTINGENCIA);
    d.defineXML("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + nfce());
    ComunicaContingenciaNFCe c;
    c.insereDocumento(&d);
    EXPECT_EQ(c.executa(false), 0);
    EXPECT_EQ(d.emissoes, 1);
    EXPECT_EQ(c.status(), 4);
    EXPECT_EQ(c.codigo(), 100);
    EXPECT_EQ(c.mensagem(), nullptr);
    ASSERT_EQ(c.quantidadeDocumentoRetornado(), 1);
    Resultado r = item(c, 0);
    EXPECT_EQ(r.codigo, 108);
    EXPECT_EQ(r.mensagem, "Documento pendente em contingência");
    EXPECT_EQ(valor(r.recibo, "/Documento/DocModelo"), "NFCe");
    EXPECT_EQ(valor(r.recibo, "/Documento/DocNumero"), "15");
    EXPECT_EQ(valor(r.recibo, "/Documento/DocSerie"), "1");
    EXPECT_EQ(valor(r.recibo, "/Documento/DocChaAcesso"), CHAVE);
    EXPECT_EQ(valor(r.recibo, "/Documento/Situacao/SitCodigo"), "108");
    EXPECT_EQ(valor(r.recibo, "/Documento/DocDhAut"), "<ausente>");
    ItemRetorno* it = (ItemRetorno*)c.listaDocumentoRetorno()->peek(0);
    EXPECT_EQ(it->getDocumentoOrigem(), &d);
    EXPECT_EQ(((DocumentoRecibo*)it->documento())->tipoRecibo(), DocumentoRecibo::RECIBO_NFCE_CONTINGENCIA);

    std::string proc = decodifica(valor(r.recibo, "/Documento/DocXMLBase64"));
    EXPECT_EQ(proc.rfind("<nfeProc versao=\"4.00\"><NFe", 0), 0u) << proc;
    EXPECT_NE(proc.find(nfce()), std::string::npos);
    EXPECT_EQ(proc.find("<?xml"), std::string::npos);
    EXPECT_NE(proc.find("<chNFe>" + std::string(CHAVE) + "</chNFe><dhRecbto></dhRecbto><cStat>108</cStat>"),
              std::string::npos);
    EXPECT_EQ(roda("xmllint --noout", proc), 0) << proc;
    EXPECT_EQ(valor(proc, "/*[local-name()='nfeProc']/*[local-name()='protNFe']/*[local-name()='infProt']/"
                          "*[local-name()='verAplic']"),
              "CTGLOCAL");
}

struct CasoNFCe {
    const char* nome;
    std::string xml;         // "" : no parsed form
    int erroAntes;           // error left by an earlier pass
    int erroEmite;           // error set by this emite (0 none)
    int codigo;
    const char* mensagem;
    int status;
    const char* chave;       // DocChaAcesso, "<ausente>" when none
    bool base64;
};

TEST_F(ComunicaContingenciaTest, TabelaNFCe) {
    std::string prot = "<protNFe><infProt><chNFe>99998888777766665555444433332222111100009999</chNFe>"
                       "<dhRecbto>2024-01-02T10:00:00-03:00</dhRecbto></infProt></protNFe>";
    const CasoNFCe casos[] = {
        {"protocolo", nfce("", " versao=\"4.00\"", std::string("NFe") + CHAVE, prot), 0, 0, 108,
         "Documento pendente em contingência", 4, "99998888777766665555444433332222111100009999", true},
        {"sem versao", nfce("", ""), 0, 0, 108, "Documento pendente em contingência", 4, CHAVE, false},
        {"Id curto", nfce("", " versao=\"4.00\"", "NF"), 0, 0, 108, "Documento pendente em contingência", 4,
         "<ausente>", true},
        // The cloud's failure is the reason for the contingency: named.
        {"erro da nuvem", nfce(), 999, 0, 108, "Documento pendente em contingência: Rejeicao 999", 4, CHAVE, true},
        {"emite falhou", nfce(), 0, 464, 464, "Rejeicao 464", 2, "<ausente>", false},
        {"sem XML com erro", "", 225, 0, 225, "Rejeicao 225", 2, "<ausente>", false},
        {"sem XML sem erro", "", 0, 0, 108, "Documento pendente em contingência", 4, "<ausente>", false},
    };
    for (const CasoNFCe& k : casos) {
        SCOPED_TRACE(k.nome);
        DocumentoDuble d(DOC_NFCE_CONTINGENCIA);
        if (!k.xml.empty()) d.defineXML(k.xml);
        if (k.erroAntes) d.configuraErro(k.erroAntes, ("Rejeicao " + std::to_string(k.erroAntes)).c_str());
        int erro = k.erroEmite;
        d.aoEmitir = [erro](DocumentoDuble& x) {
            if (!erro) return 0;
            x.configuraErro(erro, ("Rejeicao " + std::to_string(erro)).c_str());
            return -1;
        };
        ComunicaContingenciaNFCe c;
        c.insereDocumento(&d);
        c.executa(true);
        EXPECT_EQ(c.status(), k.status);
        ASSERT_EQ(c.quantidadeDocumentoRetornado(), 1);
        Resultado r = item(c, 0);
        EXPECT_EQ(r.codigo, k.codigo);
        EXPECT_EQ(r.mensagem, k.mensagem);
        EXPECT_EQ(valor(r.recibo, "/Documento/DocChaAcesso"), k.chave);
        EXPECT_EQ(valor(r.recibo, "/Documento/Situacao/SitDescricao"), k.mensagem);
        EXPECT_EQ(valor(r.recibo, "/Documento/DocXMLBase64") != "<ausente>", k.base64);
        if (std::string(k.nome) == "protocolo") {
            EXPECT_EQ(valor(r.recibo, "/Documento/DocDhAut"), "2024-01-02T10:00:00-03:00");
        }
    }
}

TEST_F(ComunicaContingenciaTest, ValoresEscapadosNoTextoProcessado) {
    DocumentoDuble d(DOC_NFCE_CONTINGENCIA);
    d.defineXML(nfce("<tpAmb>&lt;2&amp;&gt;</tpAmb>", " versao=\"4.00&quot;&amp;\""));
    ComunicaContingenciaNFCe c;
    c.insereDocumento(&d);
    c.executa(false);
    Resultado r = item(c, 0);
    std::string proc = decodifica(valor(r.recibo, "/Documento/DocXMLBase64"));
    EXPECT_EQ(roda("xmllint --noout", proc), 0) << proc;
    EXPECT_EQ(valor(proc, "/nfeProc/@versao"), "4.00\"&");
}

TEST_F(ComunicaContingenciaTest, ReciboNFSe) {
    DocumentoDuble com(DOC_NFSE_CONTINGENCIA), sem(DOC_NFSE_CONTINGENCIA), erro(DOC_NFSE_CONTINGENCIA);
    com.defineXML("<Envio><RPS><RPSNumero>42</RPSNumero><RPSSerie>A</RPSSerie></RPS></Envio>");
    sem.defineXML("<Envio><Outro/></Envio>");
    erro.configuraErro(301, "Falha");
    ComunicaContingenciaNFSe c;
    c.insereDocumento(&com);
    c.insereDocumento(&sem);
    c.insereDocumento(&erro);
    c.executa(false);
    EXPECT_EQ(com.emissoes + sem.emissoes, 0);
    EXPECT_EQ(c.status(), 4);
    ASSERT_EQ(c.quantidadeDocumentoRetornado(), 3);
    Resultado a = item(c, 0), b = item(c, 1), e = item(c, 2);
    EXPECT_EQ(valor(a.recibo, "/Documento/DocNumero"), "42");
    EXPECT_EQ(valor(a.recibo, "/Documento/DocSerie"), "A");
    EXPECT_EQ(valor(b.recibo, "/Documento/DocNumero"), "<ausente>");
    EXPECT_EQ(valor(b.recibo, "/Documento/DocSerie"), "<ausente>");
    EXPECT_EQ(valor(b.recibo, "/Documento/NFSe/NFSeNumero"), "0");
    EXPECT_EQ(b.codigo, 108);
    EXPECT_EQ(e.codigo, 301);
    EXPECT_EQ(valor(e.recibo, "/Documento/Situacao/SitCodigo"), "301");
}

TEST_F(ComunicaContingenciaTest, ReciboPYEmOrdemComEscapesValidos) {
    DocumentoDuble a(DOC_DE_ENVIOPY_CONTINGENCIA), b(DOC_DE_ENVIOPY_CONTINGENCIA), c3(DOC_DE_ENVIOPY_CONTINGENCIA);
    a.defineJSON(R"({"EnvioPY":{"IdDocumento":{"CodTipoDocumento":"5","NumDocumento":"0000001","NumTimbrado":"12345678",)"
                 R"("DescSerie":"AA","DescCDC":"01800\"Asunción\\x"}},"XMLBase64":"PHg+"})");
    b.defineJSON(R"({"EnvioPY":{"IdDocumento":{"NumDocumento":"0000002"}}})");
    c3.defineJSON(R"({"EnvioPY":{"IdDocumento":{"NumDocumento":"0000003"}}})");
    ComunicaKovrenaEmissaoEnvioPYContingencia c;
    for (DocumentoDuble* d : {&a, &b, &c3}) c.insereDocumento(d);
    EXPECT_EQ(c.executa(false), 0);
    EXPECT_EQ(c.status(), 4);
    EXPECT_EQ(c.codigo(), 100);
    // Nothing was received: the header and each DE say what was done.
    EXPECT_STREQ(c.mensagem(), "Documentos emitidos en contingencia: el servicio no los recibió; quedan pendientes de "
                               "envío.");
    ASSERT_EQ(c.quantidadeDocumentoRetornado(), 3);
    for (int i = 0; i < 3; i++) {
        ItemRetorno* it = (ItemRetorno*)c.listaDocumentoRetorno()->peek(i);
        EXPECT_EQ(it->status(), 108);
        EXPECT_STREQ(it->mensagem(), "Documento emitido en contingencia porque el servicio no respondió hace poco "
                                     "(contingencia en curso); queda pendiente y se enviará al servicio cuando "
                                     "responda. No lo emita de nuevo.");
        EXPECT_EQ(((DocumentoRecibo*)it->documento())->tipoRecibo(), DocumentoRecibo::RECIBO_DE_CONTINGENCIA);
    }
    EXPECT_EQ(((ItemRetorno*)c.listaDocumentoRetorno()->peek(2))->getDocumentoOrigem(), &c3);
    Resultado r = item(c, 0);
    // The DE's own type; one that names none is an invoice.
    EXPECT_EQ(r.recibo.rfind("{\"CodTipoDocumento\": \"5\",\"NumDocumento\": \"0000001\"", 0), 0u) << r.recibo;
    EXPECT_EQ(item(c, 1).recibo.rfind("{\"CodTipoDocumento\": \"1\",", 0), 0u) << item(c, 1).recibo;
    EXPECT_NE(r.recibo.find("\"RetornosKovrena\": [{\"CodRetorno\": \"108\",\"DescRetorno\": "), std::string::npos);
    EXPECT_EQ(roda("jq -e '.NumCDC == \"01800\\\"Asunción\\\\x\"'", r.recibo), 0) << r.recibo;
    EXPECT_EQ(r.recibo.find("Ã"), std::string::npos);   // not encoded twice
    EXPECT_EQ(roda("jq -e '.NumCDC == \"\" and .XMLBase64 == \"\"'", item(c, 1).recibo), 0);
}

TEST_F(ComunicaContingenciaTest, PYLatin1ViraUTF8EErroDeEmissao) {
    DocumentoDuble a(DOC_DE_ENVIOPY_CONTINGENCIA), b(DOC_DE_ENVIOPY_CONTINGENCIA);
    a.defineJSON(R"({"EnvioPY":{"IdDocumento":{"NumDocumento":"1"}}})");
    a.aoEmitir = [](DocumentoDuble& x) {
        x.configuraErro(1001, "Asunci\xf3n");
        return -1;
    };
    b.defineJSON(R"({"EnvioPY":{"IdDocumento":{"NumDocumento":"2"}}})");
    ComunicaKovrenaEmissaoEnvioPYContingencia c;
    c.insereDocumento(&a);
    c.insereDocumento(&b);
    c.executa(false);
    EXPECT_EQ(item(c, 0).codigo, 1001);
    EXPECT_EQ(roda("jq -e '.RetornosKovrena[0].DescRetorno == \"Asunción\"'", item(c, 0).recibo), 0)
        << item(c, 0).recibo;
    EXPECT_EQ(item(c, 1).codigo, 108);
}

TEST_F(ComunicaContingenciaTest, BogusOfflineDeixaFilas) {
    DocumentoDuble a, b;
    ComunicaBogusOffline c;
    c.insereDocumento(&a);
    c.insereDocumento(&b);
    EXPECT_EQ(c.executa(false), 0);
    EXPECT_EQ(c.status(), 3);
    EXPECT_EQ(c.codigo(), 100);
    EXPECT_EQ(c.quantidadeDocumentoRetornado(), 0);
    EXPECT_EQ(a.emissoes + b.emissoes, 0);
}

}  // namespace
