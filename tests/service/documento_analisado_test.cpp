// A document made from a parse its caller already made (the emission packet
// parses the text to accept it) is the document made from the text alone:
// same kind, class, input copy, builder input and log, for every kind the
// factory knows. A parse of another text is never used.
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <typeinfo>

#include "foundation/documento_xml.h"
#include "foundation/fila.h"
#include "foundation/xml.h"
#include "nfe/nfce.h"
#include "nfe/teste_nfe.h"
#include "service/documento_generico.h"
#include "service/documento_nfce.h"
#include "service/execucao_comando.h"
#include "service/pacote_documento_envio.h"

namespace {

std::string fonte(const std::string& relativo) {
    return std::string(KOVRENA_DIR_FONTE) + "/" + relativo;
}

std::string troca(std::string s, const std::string& de, const std::string& para) {
    size_t p = s.find(de);
    if (p != std::string::npos) s.replace(p, de.size(), para);
    return s;
}

std::string serializa(xmlDocPtr doc) {
    char* t = doc ? ObtemXML(doc) : nullptr;
    std::string r = t ? t : "(sem arvore)";
    free(t);
    return r;
}

std::string ou(const char* t) { return t ? t : "(nulo)"; }

// Log lines without their time, which is all that may differ.
std::string semHora(const std::string& log) {
    std::string r;
    size_t i = 0;
    while (i < log.size()) {
        size_t fim = log.find('\n', i);
        if (fim == std::string::npos) fim = log.size();
        size_t barra = log.find('|', i);
        r += log.substr(barra < fim ? barra : i, fim - (barra < fim ? barra : i)) + "\n";
        i = fim + 1;
    }
    return r;
}

// What a made document shows, its builder's input included.
struct Retrato {
    std::string classe, entrada, dados, cnpj, uf, nome, log, entradaNF, arvoreNF;
    uint32_t tipo = 0;
    int erro = 0, ambiente = 0;
};

}  // namespace

class DocumentoAnalisado : public TesteNFe {
protected:
    // Made by the factory from texto; with the parse of textoAnalisado
    // handed over when it is given.
    Retrato faz(const std::string& texto, const std::string* textoAnalisado) {
        std::string antes = textoLog();
        DocumentoGenerico fabrica;
        std::string copia = texto;
        DocumentoXML* analise = nullptr;
        if (textoAnalisado) {
            analise = new DocumentoXML();
            analise->carregaDocumento(textoAnalisado->c_str());
        }
        std::string logAnalise = textoLog().substr(antes.size());
        std::unique_ptr<DocumentoGeral> d(fabrica.novoDocumento(&copia[0], analise));
        Retrato r;
        const DocumentoGeral& feito = *d;
        r.classe = typeid(feito).name();
        r.tipo = d->tipo();
        r.erro = d->codigoErro();
        r.entrada = ou(d->dadosXMLEntrada());
        r.dados = ou(d->dados());
        r.cnpj = ou(d->CNPJ());
        r.uf = ou(d->UF());
        r.nome = ou(d->nome());
        r.ambiente = d->ambiente();
        r.log = semHora(textoLog().substr(antes.size() + logAnalise.size()));
        if (DocumentoNFCe* n = dynamic_cast<DocumentoNFCe*>(d.get())) {
            DocumentoXML* e = n->construtor()->documentoEntrada;
            r.entradaNF = e ? ou(e->dados()) : "(sem entrada)";
            r.arvoreNF = e ? serializa(e->docXML()) : "";
            // The builder's tree is the parse of its text.
            DocumentoXML nova(r.entradaNF.c_str());
            EXPECT_EQ(serializa(nova.docXML()), r.arvoreNF) << texto.substr(0, 80);
        }
        return r;
    }
};

TEST_F(DocumentoAnalisado, MesmoDocumentoComOuSemAAnaliseDoChamador) {
    const std::string envio = lerArquivo(fonte("examples/nfce_envio.xml"));
    ASSERT_FALSE(envio.empty());
    const std::string envioNFe = troca(troca(troca(envio, "<ModeloDocumento>NFCe</ModeloDocumento>",
                                                   "<ModeloDocumento>NFe</ModeloDocumento>"),
                                              "<mod>65</mod>", "<mod>55</mod>"),
                                         "<tpImp>4</tpImp>", "<tpImp>1</tpImp>");
    const std::string n = teste_nfe::nfce();
    const std::string casos[] = {
        envio,
        envioNFe,
        // ISO-8859-1 bytes without a declaration: read by the second try.
        troca(envio, "<ModeloDocumento>", "<!-- a\xe7\xe3o --><ModeloDocumento>"),
        n,
        troca(n, "<mod>65</mod>", "<mod>55</mod>"),
        "<Contingencia>" + n + "</Contingencia>",
        n + "\n",
        "<CFe><infCFe Id=\"CFe35000000000000000000000000000000000000000001\"><ide><cUF>35</cUF></ide></infCFe></CFe>",
        "<CFeCanc><infCFe><ide><cUF>35</cUF></ide></infCFe></CFeCanc>",
        "<Envio><ModeloDocumento>NFSe</ModeloDocumento></Envio>",
        "<Consulta><CnpjEmissor>11222333000181</CnpjEmissor><tpAmb>2</tpAmb></Consulta>",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Inutilizacao><CnpjEmissor>5</CnpjEmissor>"
        "<Motivo>a\xe7\xe3o</Motivo></Inutilizacao>",
        "<Documento><DocChaAcesso>35000000000000000000000000000000000000000001</DocChaAcesso></Documento>",
        "<Outra/>",
        "<nao fecha",
        "{\"IdDocumento\":{}}",
        "{\"Filtros\":{}}",
        "",
    };
    const std::string outro = "<Consulta><CnpjEmissor>99999999000191</CnpjEmissor><tpAmb>1</tpAmb></Consulta>";
    for (const std::string& c : casos) {
        SCOPED_TRACE(c.substr(0, 80));
        Retrato so = faz(c, nullptr);
        Retrato dado = faz(c, &c);
        Retrato alheio = faz(c, &outro);
        for (const Retrato* r : {&dado, &alheio}) {
            EXPECT_EQ(so.classe, r->classe);
            EXPECT_EQ(so.tipo, r->tipo);
            EXPECT_EQ(so.erro, r->erro);
            EXPECT_EQ(so.entrada, r->entrada);
            EXPECT_EQ(so.dados, r->dados);
            EXPECT_EQ(so.cnpj, r->cnpj);
            EXPECT_EQ(so.uf, r->uf);
            EXPECT_EQ(so.nome, r->nome);
            EXPECT_EQ(so.ambiente, r->ambiente);
            EXPECT_EQ(so.entradaNF, r->entradaNF);
            EXPECT_EQ(so.arvoreNF, r->arvoreNF);
        }
        // A valid UTF-8 text logs the same either way; a parse that fails
        // or falls back to ISO-8859-1 logs once per parse, and there are fewer.
        bool utf8Valido = c.find('\xe7') == std::string::npos && c != "<nao fecha";
        EXPECT_NE(std::string::npos, so.log.find("novoDocumento - fim"));
        if (utf8Valido) {
            EXPECT_EQ(so.log, dado.log);
        }
    }
}

// The environment and emission type of a built document are those of its new
// input's text, also after a rebuild in contingency changed them.
TEST_F(DocumentoAnalisado, AmbienteETipoDeEmissaoDoTextoConstruido) {
    DocumentoGenerico fabrica;
    std::string t = teste_nfe::nfce();
    std::unique_ptr<DocumentoGeral> d(fabrica.novoDocumento(&t[0], new DocumentoXML(t.c_str())));
    DocumentoNFCe* doc = dynamic_cast<DocumentoNFCe*>(d.get());
    ASSERT_NE(nullptr, doc);
    NFCe* nf = doc->construtor();
    auto doTexto = [&](const char* nome) {
        DocumentoXML novo(nf->documentoEntrada->dados());
        xmlNodePtr n = nfe_xml::procura(novo.docXML(), nome);
        return n ? atoi(nfe_xml::texto(n).c_str()) : -1;
    };
    d->parametros().viaComando = 1;
    doc->emite();
    ASSERT_EQ(0, d->codigoErro()) << d->mensagemErro();
    EXPECT_EQ(2, nf->ambiente());
    EXPECT_EQ(doTexto("tpAmb"), nf->ambiente());
    EXPECT_EQ(doTexto("tpEmis"), nf->tpEmis());
    EXPECT_EQ(1, nf->tpEmis());

    ASSERT_EQ(0, doc->converteContingencia(1));
    EXPECT_EQ(9, nf->tpEmis());
    EXPECT_EQ(doTexto("tpEmis"), nf->tpEmis());
    EXPECT_EQ(doTexto("tpAmb"), nf->ambiente());
    EXPECT_EQ(9, d->tpEmis());
}

// The packet hands its parse on only with the very text the command reads.
TEST_F(DocumentoAnalisado, PacoteEntregaSuaAnalise) {
    struct Caso {
        std::string texto;
        const char* parametros;
        bool inserido, analise;
    } casos[] = {
        {teste_nfe::nfce(), nullptr, true, true},
        {teste_nfe::nfce(), "<Parametros><Impressora>0</Impressora></Parametros>", true, true},
        {"<Consulta><tpAmb>2</tpAmb></Consulta>\n", nullptr, true, true},
        {"<nao fecha", nullptr, false, false},
        {"{\"Filtros\":{}}", nullptr, true, false},
    };
    for (Caso& c : casos) {
        SCOPED_TRACE(c.texto.substr(0, 60));
        PacoteDocumentoEnvio pacote;
        std::string par = c.parametros ? c.parametros : "";
        pacote.insereDocumento(&c.texto[0], c.parametros ? &par[0] : nullptr);
        Fila* f = pacote.execucaoComando()->parametros;
        ASSERT_EQ(c.inserido ? 1 : 0, f->length());
        if (!c.inserido) continue;
        Parametro* p = (Parametro*)f->peek(0);
        ASSERT_EQ(c.analise, p->analise != nullptr);
        if (!p->analise) continue;
        DadosItem item;
        ASSERT_TRUE(leDadosItem(p->dado, item));
        DocumentoXML novo(item.documento.c_str());
        EXPECT_EQ(serializa(novo.docXML()), serializa(p->analise->docXML()));
        EXPECT_STREQ(novo.dados(), p->analise->dados());
    }
}
