// The reply's message item read by one walk gives what the XPath queries it
// replaces select, in replies shaped to trip a walk: other namespaces, a
// first item without some field, nested or misplaced items, a first
// DocumentosItem without a Documento.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "foundation/documento_xml.h"
#include "foundation/xml.h"
#include "transmission/item_mensagem.h"

namespace {

const char* const ITEM = "//*[local-name()='Mensagem']/*[local-name()='MensagemItem']";

std::string texto(char* p) {
    std::string r = p ? p : "(nenhum)";
    free(p);
    return r;
}

}  // namespace

TEST(ItemMensagem, IgualAsConsultasXPath) {
    const char* respostas[] = {
        "<Mensagem><MensagemItem><Codigo>100</Codigo><Descricao>ok</Descricao><Documentos><DocumentosItem>"
        "<Documento>&lt;nfeProc/&gt;</Documento></DocumentosItem></Documentos></MensagemItem></Mensagem>",
        // SOAP envelope and a namespace on the message.
        "<s:Envelope xmlns:s='http://www.w3.org/2003/05/soap-envelope'><s:Body><r xmlns='urn:k'><Mensagem>"
        "<MensagemItem><Descricao>sem codigo</Descricao></MensagemItem><MensagemItem><Codigo>7</Codigo>"
        "<Descricao>segundo</Descricao></MensagemItem></Mensagem></r></s:Body></s:Envelope>",
        // Fields outside a MensagemItem of a Mensagem do not count.
        "<a><Codigo>1</Codigo><MensagemItem><Codigo>2</Codigo></MensagemItem><Mensagem><X><Codigo>3</Codigo></X>"
        "<MensagemItem><Codigo>4</Codigo></MensagemItem></Mensagem></a>",
        // The first DocumentosItem has no Documento: nothing, not the next.
        "<Mensagem><MensagemItem><Codigo>5</Codigo><Documentos><DocumentosItem><Outro>x</Outro></DocumentosItem>"
        "<DocumentosItem><Documento>segundo</Documento></DocumentosItem></Documentos></MensagemItem></Mensagem>",
        // Nested messages: document order decides.
        "<Mensagem><MensagemItem><Documentos><DocumentosItem><Mensagem><MensagemItem><Codigo>9</Codigo>"
        "<Documentos><DocumentosItem><Documento>dentro</Documento></DocumentosItem></Documentos>"
        "</MensagemItem></Mensagem><Documento>fora</Documento></DocumentosItem></Documentos><Codigo>8</Codigo>"
        "</MensagemItem></Mensagem>",
        // A Documento holding elements is dumped; an empty one is "".
        "<Mensagem><MensagemItem><Descricao/><Documentos><DocumentosItem><Documento><nfeProc xmlns='urn:n'>"
        "<x>1</x></nfeProc></Documento></DocumentosItem></Documentos></MensagemItem></Mensagem>",
        "<Outra><Coisa/></Outra>",
    };
    for (const char* r : respostas) {
        SCOPED_TRACE(r);
        DocumentoXML x;
        ASSERT_TRUE(x.carregaDocumento(r));
        NodosItemMensagem item = nodosItemMensagem(x.docXML());
        auto consulta = [&](const char* formato) {
            char* v = x.xpath(formato, ITEM);   // kept by x
            return std::string(v ? v : "(nenhum)");
        };
        EXPECT_EQ(consulta("%s/*[local-name()='Codigo']"), texto(valorXmlDoNodo(item.codigo)));
        EXPECT_EQ(consulta("%s/*[local-name()='Descricao']"), texto(valorXmlDoNodo(item.descricao)));
        EXPECT_EQ(consulta("(%s/*[local-name()='Documentos']/*[local-name()='DocumentosItem'])[1]/"
                           "*[local-name()='Documento']"),
                  texto(valorXmlDoNodo(item.documento)));
    }
    EXPECT_EQ(nullptr, nodosItemMensagem(nullptr).codigo);
}

// The value taken out of a reply's tree is valorXmlDoNodo's of the same node,
// whatever the Documento holds; the tree is freed after as usual.
TEST(ItemMensagem, ValorTomadoIgualAoCopiado) {
    std::string longo;
    for (int i = 0; i < 6000; i++) longo += "&lt;det nItem=&quot;" + std::to_string(i) + "&quot;/&gt;";
    const std::string documentos[] = {
        longo,                                   // the service's form: a long escaped document
        "<![CDATA[<Documento>x</Documento>]]>",  // one CDATA
        "a",                                     // short texts the parser may share
        " ",
        "",
        "<Documento><DocModelo>NFCe</DocModelo></Documento>",   // elements: dumped
        "antes<x/>depois",                        // mixed: not a single text
        "um<!-- c -->dois",
    };
    for (const std::string& d : documentos) {
        SCOPED_TRACE(d.substr(0, 60));
        const std::string r = "<Mensagem><MensagemItem><Codigo>1</Codigo><Documentos><DocumentosItem><Documento>" +
                              d + "</Documento></DocumentosItem></Documentos></MensagemItem></Mensagem>";
        xmlDocPtr copia = leDocumentoXml(r.c_str());
        xmlDocPtr tomada = leDocumentoXml(r.c_str());
        ASSERT_NE(nullptr, copia);
        ASSERT_NE(nullptr, tomada);
        const std::string esperado = texto(valorXmlDoNodo(nodosItemMensagem(copia).documento));
        xmlNodePtr n = nodosItemMensagem(tomada).documento;
        EXPECT_EQ(esperado, texto(tomaValorDoNodo(tomada, n)));
        // The long text left the tree rather than being copied.
        if (&d == &documentos[0]) {
            EXPECT_EQ(nullptr, n->children->content);
        }
        xmlFreeDoc(copia);
        xmlFreeDoc(tomada);
    }
    EXPECT_EQ(nullptr, tomaValorDoNodo(nullptr, nullptr));
}

// The pass over the text gives the tree's values whenever it answers, and
// leaves to the tree what it cannot read alike.
TEST(ItemMensagem, PassoIgualAArvore) {
    auto item = [](const std::string& campos) {
        return "<Mensagem><MensagemItem>" + campos + "</MensagemItem></Mensagem>";
    };
    auto documento = [&](const std::string& d) {
        return item("<Codigo>1</Codigo><Documentos><DocumentosItem><Documento>" + d +
                    "</Documento></DocumentosItem></Documentos>");
    };
    struct Caso {
        std::string resposta;
        bool passo;   // the pass answers
    };
    const Caso casos[] = {
        {documento("&lt;nfeProc versao=&quot;4.00&quot;&gt;&#233;&lt;/nfeProc&gt;"), true},
        {"<s:Envelope xmlns:s='urn:s'><s:Body><r xmlns='urn:k'><Mensagem><MensagemItem><Descricao>d</Descricao>"
         "</MensagemItem><MensagemItem><Codigo>7</Codigo></MensagemItem></Mensagem></r></s:Body></s:Envelope>",
         true},
        {"<a><Codigo>1</Codigo><Mensagem><X><Codigo>3</Codigo></X><MensagemItem><Codigo>4</Codigo></MensagemItem>"
         "</Mensagem></a>",
         true},
        {item("<Codigo>5</Codigo><Documentos><DocumentosItem><Outro>x</Outro></DocumentosItem><DocumentosItem>"
              "<Documento>segundo</Documento></DocumentosItem></Documentos>"),
         true},
        {item("<Documentos><DocumentosItem><Mensagem><MensagemItem><Codigo>9</Codigo><Documentos><DocumentosItem>"
              "<Documento>dentro</Documento></DocumentosItem></Documentos></MensagemItem></Mensagem>"
              "<Documento>fora</Documento></DocumentosItem></Documentos><Codigo>8</Codigo>"),
         true},
        {"<p:Mensagem xmlns:p='urn:p'><p:MensagemItem><p:Codigo> 2 </p:Codigo></p:MensagemItem></p:Mensagem>", true},
        {"<Outra><Coisa/></Outra>", true},
        {documento(" "), true},
        // What only the tree reads alike.
        {documento("<nfeProc><x>1</x></nfeProc>"), false},
        {documento("antes<x/>depois"), false},
        {documento("um<!-- c -->dois"), false},
        {documento("<![CDATA[<a/>]]>"), false},
        {documento(""), false},
        {item("<Codigo>1</Codigo><Descricao/>"), false},
        {"<!DOCTYPE Mensagem [<!ENTITY e 'x'>]>" + documento("&e;"), false},
        {"<?xml version='1.0' encoding='ISO-8859-1'?>" + documento("\xe9"), false},
        {documento("aberto") + "<", false},
        {"", false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.resposta);
        ValoresItemMensagem v;
        std::string doc;
        ASSERT_EQ(c.passo, leValoresItemMensagem(c.resposta.c_str(), v, doc));
        if (!c.passo) continue;
        xmlDocPtr arvore = leDocumentoXml(c.resposta.c_str());
        ASSERT_NE(nullptr, arvore);
        NodosItemMensagem n = nodosItemMensagem(arvore);
        EXPECT_EQ(texto(valorXmlDoNodo(n.codigo)), v.codigo ? v.textoCodigo : "(nenhum)");
        EXPECT_EQ(texto(valorXmlDoNodo(n.descricao)), v.descricao ? v.textoDescricao : "(nenhum)");
        EXPECT_EQ(texto(valorXmlDoNodo(n.documento)), v.documento ? doc : "(nenhum)");
        xmlFreeDoc(arvore);
    }
    ValoresItemMensagem v;
    std::string doc;
    EXPECT_FALSE(leValoresItemMensagem(nullptr, v, doc));
}
