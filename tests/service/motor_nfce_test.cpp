// The real NF-e/NFC-e document through the emission engine: its switch to
// offline contingency, before sending and after the cloud went offline.
#include <memory>
#include <string>
#include <vector>

#include "comando_duble.h"
#include "config/config_empresa.h"
#include "config/controle_contingencia.h"
#include "documents/item_retorno.h"
#include "foundation/documento_xml.h"
#include "foundation/fila.h"
#include "ledger/gravacao_pendente.h"
#include "nfe/teste_nfe.h"
#include "service/conversoes_documento.h"
#include "service/documento_generico.h"
#include "service/documento_nfce.h"
#include "service/gerenciamento.h"
#include "service/gerente_documentos.h"

namespace {

class MotorNFCe : public TesteNFe {
protected:
    void SetUp() override {
        TesteNFe::SetUp();
        // The engine makes the register's company current: it carries the
        // QR code data.
        ConfigEmpresaDB db;
        Empresa* e = db.BuscaEmpresa(teste_nfe::CNPJ_EMIT, 2);
        ASSERT_NE(e, nullptr);
        snprintf(e->URLQRCODE, sizeof(e->URLQRCODE), "%s", teste_nfe::URL_QR);
        snprintf(e->URLCONSCHAVE, sizeof(e->URLCONSCHAVE), "%s", teste_nfe::URL_CHAVE);
        snprintf(e->CSCSEFAZ, sizeof(e->CSCSEFAZ), "%s", teste_nfe::CSC);
        e->IDTOKENCSCSEFAZ = 1;
        snprintf(e->DATA_VIGENCIA_QRV3, sizeof(e->DATA_VIGENCIA_QRV3), "21001231");
        ASSERT_TRUE(db.AtualizaDadosEmpresaBR(e));
        // The register keeps the path of the first test's database: this
        // test's company lives in its own folder.
        delete geral.configEmpresa;
        geral.configEmpresa = nullptr;
        finalizaGerenciamentoDocumentos();
        iniciaGerenciamentoDocumentos(nullptr, nullptr);
        gerente.defineGanchoImpressao([this](DocumentoGeral* d) {
            impressos.push_back(d ? d->dados() ? d->dados() : "" : "<NULL>");
            return 1;
        });
    }
    void TearDown() override {
        gerente.defineGanchoImpressao(nullptr);
        gerente.defineFabricaComunicador(nullptr);
        finalizaGerenciamentoDocumentos();
        TesteNFe::TearDown();
    }
    std::unique_ptr<DocumentoGeral> nfce() {
        DocumentoGenerico f;
        std::string t = teste_nfe::nfce();
        std::unique_ptr<DocumentoGeral> d(f.novoDocumento(&t[0]));
        if (d) d->parametros().viaComando = 1;
        return d;
    }
    std::unique_ptr<GerenteComunica> envia(DocumentoGeral* d) {
        Fila f;
        f.put(d);
        return std::unique_ptr<GerenteComunica>(gerente.enviaListaDocumentos(&f, true, false));
    }
    // The one stored document and its parameters.
    bool guardado(std::string& documento, std::string& parametros) {
        std::string pasta = expandePendentes("$BASEDIR/DocPendentes");
        std::string lista = executa("find '" + pasta + "' -maxdepth 1 -type f");
        if (lista.empty() || lista.find('\n') != lista.size() - 1) return false;
        lista.pop_back();
        char* c = leArquivoRegular(lista, nullptr);
        if (!c) return false;
        char *d = nullptr, *p = nullptr;
        separaDocumentoPendente(c, &d, &p);
        free(c);
        documento = d ? d : "";
        parametros = p ? p : "";
        free(d);
        free(p);
        return true;
    }
    static std::string valor(const std::string& xml, const char* caminho) {
        DocumentoXML x(xml.c_str());
        const char* v = x.xpath("%s", caminho);
        return v ? v : "";
    }
    std::vector<std::string> impressos;
};

TEST_F(MotorNFCe, ConversoesDoDocumento) {
    auto d = nfce();
    ConversoesDocumento* c = dynamic_cast<ConversoesDocumento*>(d.get());
    ASSERT_NE(c, nullptr);
    // The device conversions are not in this build: nothing to hand over.
    EXPECT_EQ(c->converteSAT(), nullptr);
    EXPECT_EQ(c->converteMFE(), nullptr);
    EXPECT_EQ(c->passaContingencia(1), 1);
    EXPECT_EQ(d->tipo(), (uint32_t)DOC_NFCE_CONTINGENCIA);
    ASSERT_NE(d->docXML(), nullptr);
    EXPECT_STREQ(d->docXML()->xpath("//*[local-name()='tpEmis']"), "9");
}

// Told to emit in contingency, the sale goes straight to the local
// communicator as an offline NFC-e: kept for the resend and printed.
TEST_F(MotorNFCe, EmitirEmContingenciaVaiDiretoAoLocal) {
    parametro("EMITIR_EM_CONTINGENCIA", "1");
    parametro("TIPO_CONTINGENCIA", "1");
    auto d = nfce();
    auto com = envia(d.get());
    ASSERT_NE(com, nullptr);
    EXPECT_EQ(com->status(), GerenteComunica::STATUS_CONTINGENCIA_LOCAL);
    ASSERT_EQ(com->quantidadeDocumentoRetornado(), 1);
    EXPECT_EQ(((ItemRetorno*)com->listaDocumentoRetorno()->peek(0))->status(), 108);
    EXPECT_EQ(d->tipo(), (uint32_t)DOC_NFCE_CONTINGENCIA);
    std::string doc, par;
    ASSERT_TRUE(guardado(doc, par));
    EXPECT_EQ(valor(doc, "//*[local-name()='tpEmis']"), "9");
    EXPECT_EQ(valor(doc, "//*[local-name()='nNF']"), "1");
    EXPECT_EQ(impressos.size(), 1u);
}

// The cloud answers offline (108): the sale is switched to contingency with
// the next number and sent again, once, to the local communicator; the stored
// copy carries the substitution request for the number the cloud never took.
TEST_F(MotorNFCe, OfflineTrocaNumeroEReenviaLocal) {
    parametro("AUTO_INCREMENTA", "1");
    parametro("TIPO_CONTINGENCIA", "1");
    int nuvem = 0;
    gerente.defineFabricaComunicador([&](DocumentoGeral* x) -> GerenteComunica* {
        if (x->tipo() != DOC_NFCE) return gerente.buscaDestino(x);
        nuvem++;
        x->emite();
        return new ComunicaRoteiro(3, 108, "offline", {{999, ""}});
    });
    auto d = nfce();
    auto com = envia(d.get());
    ASSERT_NE(com, nullptr);
    EXPECT_EQ(nuvem, 1);
    EXPECT_EQ(com->status(), GerenteComunica::STATUS_CONTINGENCIA_LOCAL);
    EXPECT_EQ(d->tipo(), (uint32_t)DOC_NFCE_CONTINGENCIA);
    std::string doc, par;
    ASSERT_TRUE(guardado(doc, par));
    EXPECT_EQ(valor(doc, "//*[local-name()='tpEmis']"), "9");
    EXPECT_EQ(valor(doc, "//*[local-name()='nNF']"), "2");
    EXPECT_NE(par.find("<nNF>1</nNF><serie>1</serie><nNFSubstituta>2</nNFSubstituta>"), std::string::npos) << par;
    EXPECT_EQ(impressos.size(), 1u);
}

}  // namespace
