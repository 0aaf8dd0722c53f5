// A CF-e sale through the exported interface to the SAT stand-in, kept in
// the pending store, and that stored coupon exported to the cloud stand-in
// by the engine, as the resend hands it over.
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "KovrenaFramework.h"
#include "config/config_empresa.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "documents/documento.h"
#include "documents/gravacao_pendente.h"
#include "foundation/fila.h"
#include "service/documento_generico.h"
#include "service/gerente_documentos.h"
#include "nfe/teste_nfe.h"
#include "servico_nuvem.h"
#include "teste_servico.h"
#include "transmission/envia_http_new.h"
#include "transmission/gerente_comunica.h"
#include "transmission/teste_dispositivo.h"
#include "transmission/venda_incerta.h"
#include "livro_teste.h"

using standin::RespostaSoap;

namespace {

using namespace teste_dispositivo;

const char* const CNPJ = "11222333000181";
const char* const ACESSO = "acesso-da-empresa-0123456789";
const char* const PARCEIRO = "parceiro-da-empresa-0123456789";

class ExportacaoCFe : public TesteServico {
protected:
    void SetUp() override {
        TesteServico::SetUp();
        servico.reset(new standin::ServicoNuvem(raiz));
        ASSERT_TRUE(servico->ativo()) << servico->erro();
        servico->empresa(CNPJ, ACESSO, PARCEIRO);
        esqueceEmpresas();
        {
            ConfigEmpresaDB db;
            ASSERT_TRUE(db.Inicializa());
            ASSERT_TRUE(db.InsereEmpresa(2, CNPJ, CNPJ, "", "", ACESSO, PARCEIRO));
            Empresa* e = db.BuscaEmpresa(CNPJ, 2);
            ASSERT_NE(e, nullptr);
            snprintf(e->SAT_CODATIVACAO, sizeof e->SAT_CODATIVACAO, "%s", CODIGO_SAT);
            ASSERT_TRUE(db.AtualizaDadosSAT(e));
        }
        define("AMBIENTE", "2");
        define("DLLSAT", standin::caminhoSAT());
        define("WS_ARQUIVO_CA", servico->arquivoCA());
        define("URLImport", servico->url() + "/aimportacao.aspx");
        define("GET_TOKEN_KOVRENA", servico->url() + "/oauth2/framework/auth");
    }
    void TearDown() override {
        TesteServico::TearDown();
        EnviaHTTPNew::setArquivoCAPadrao(nullptr);
        esqueceEmpresas();
        servico.reset();
    }
    void define(const std::string& chave, const std::string& valor) {
        geral.config.GravaParametro(chave.c_str(), valor.c_str());
    }
    // A sale whose outcome was lost, settled by the resend passes; antigo:
    // its record kept as an older release kept it.
    void vendaIncertaResolvidaPeloReenvio(bool antigo) {
    const std::string assinado = "<CFe><infCFe Id=\"CFe" + std::string(CHAVE) +
                                 "\" versao=\"0.07\"><ide><cUF>35</cUF><mod>59</mod><nCFe>000123</nCFe><signAC>SGR-SAT</signAC><dEmi>20240517"
                                 "</dEmi><hEmi>101530</hEmi><tpAmb>2</tpAmb></ide><emit><CNPJ>" + CNPJ +
                                 "</CNPJ></emit></infCFe><Signature><SignatureValue>YWJj</SignatureValue></Signature>"
                                 "</CFe>";
    standin::DispositivoFiscal sat(standin::caminhoSAT());
    ASSERT_TRUE(sat.carregado());
    auto registros = [&]() {
        const std::string linhas = linhasIncertasDoLivro(LIVRO_CFE);
        return std::to_string(std::count(linhas.begin(), linhas.end(), '\n')) + "\n";
    };
    sat.responde(resposta("06000", "0000", "Emitido com sucesso", assinado), standin::DispositivoFiscal::NULA);
    // Silent on the session at the sale and at the first pass.
    sat.consultasNulas(4);
    std::string venda = cfeVenda(CNPJ);
    char* r = KovrenaFramework_EmiteDocumento(&venda[0], nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_NE(std::string(r).find("&lt;SitCodigo&gt;108&lt;/SitCodigo&gt;"), std::string::npos) << r;
    EXPECT_TRUE(pendentes().empty());
    EXPECT_EQ(registros(), "1\n");
    std::vector<LinhaLivro> linhas;
    ASSERT_TRUE(livroListaTipo(LIVRO_CFE, &linhas));
    ASSERT_EQ(linhas.size(), 1u);
    // The activation code is never kept.
    EXPECT_EQ(linhas[0].documento.find(CODIGO_SAT), std::string::npos);
    EXPECT_EQ(linhas[0].emissor, CNPJ);
    // Listed as pending, in both report forms, and alerted, while unknown.
    const std::string nome = "SAT_sessao_" + linhas[0].chaveSerie.substr(linhas[0].chaveSerie.rfind('_') + 1);
    auto relatorios = [] {
        const char* xml = KovrenaFramework_RelatorioPendentes();
        std::string r = xml ? xml : "";
        const char* json = KovrenaFramework_InformePendientes();
        return r + "\n" + (json ? json : "");
    };
    std::string rel = relatorios();
    EXPECT_EQ(ocorrencias(rel, nome), 2) << rel;
    EXPECT_NE(rel.find("<Quantidade>1</Quantidade>"), std::string::npos) << rel;
    const char* alertas = KovrenaFramework_Alertas();
    EXPECT_NE(std::string(alertas ? alertas : "").find("situacao desconhecida"), std::string::npos);
    const std::string pastaAntiga = pastaVendasIncertas();
    if (antigo) {
        // The record handed to the folder and file name an older release
        // kept it in: the row goes, the file takes its place.
        ASSERT_EQ(mkdir(pastaAntiga.c_str(), 0700), 0);
        const std::string arquivo = pastaAntiga + linhas[0].chaveSerie + "_" + std::to_string(linhas[0].numero) + "_0.xml";
        FILE* f = fopen(arquivo.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(linhas[0].documento.data(), 1, linhas[0].documento.size(), f);
        fclose(f);
        ASSERT_TRUE(livroApaga(linhas[0].id, linhas[0].dono));
        EXPECT_EQ(registros(), "0\n");
    }

    gerente.processaPendentes(0);
    // Carried into the ledger once; the older folder is gone.
    EXPECT_EQ(registros(), "1\n");
    struct stat st;
    EXPECT_NE(stat(pastaAntiga.c_str(), &st), 0);
    EXPECT_TRUE(servico->enviosSoap().empty());

    gerente.processaPendentes(0);
    EXPECT_EQ(registros(), "0\n");
    EXPECT_EQ(relatorios().find(nome), std::string::npos);
    auto envios = servico->enviosSoap();
    ASSERT_EQ(envios.size(), 1u) << logs(app);
    EXPECT_EQ(envios[0].caminho, "/aimportacao.aspx");
    EXPECT_NE(envios[0].documento.find("<SignatureValue>YWJj</SignatureValue>"), std::string::npos);
    EXPECT_TRUE(pendentes().empty());
    int vendas = 0;
    for (const auto& c : sat.chamadas()) vendas += c.funcao == "EnviarDadosVenda";
    EXPECT_EQ(vendas, 1);
    EXPECT_EQ(sat.cupons(), 1);
    }
    // The texts of the pending store.
    std::vector<std::string> pendentes() {
        std::vector<std::string> r;
        std::lock_guard<std::mutex> t(gerente.mutexPendentes());
        Fila* l = gerente.gruposRaiz().buscaDocumentos();
        for (int i = 0; l && i < l->length(); i++) {
            Documento* d = (Documento*)l->peek(i);
            char* texto = d ? d->dados() : nullptr;
            if (texto) r.push_back(texto);
            free(texto);
        }
        return r;
    }
    std::unique_ptr<standin::ServicoNuvem> servico;
};

TEST_F(ExportacaoCFe, CupomDoDispositivoChegaAoServico) {
    const std::string assinado = "<CFe><infCFe Id=\"CFe" + std::string(CHAVE) +
                                 "\" versao=\"0.07\"><ide><cUF>35</cUF><mod>59</mod><nCFe>000123</nCFe><signAC>SGR-SAT</signAC><dEmi>20240517"
                                 "</dEmi><hEmi>101530</hEmi><tpAmb>2</tpAmb></ide><emit><CNPJ>" + CNPJ +
                                 "</CNPJ></emit></infCFe><Signature><SignatureValue>YWJj</SignatureValue></Signature>"
                                 "</CFe>";
    struct Caso {
        const char* nome;
        std::string resposta;
        const char* exportar;
        uint32_t tipo;
        const char* trecho;   // in the exported document
    } casos[] = {
        {"emitido", resposta("06000", "0000", "Emitido com sucesso", assinado), "NULL", DOC_CFE_SAT_ASSINADO,
         "<SignatureValue>YWJj</SignatureValue>"},
        {"recusado", resposta("06010", "1234", "Valor & <total> errado", ""), "1", DOC_CFE_SAT_STATUS,
         "<xMotivo>Valor &amp; &lt;total&gt; errado</xMotivo>"},
    };
    standin::DispositivoFiscal sat(standin::caminhoSAT());
    ASSERT_TRUE(sat.carregado());
    for (Caso& k : casos) {
        SCOPED_TRACE(k.nome);
        define("EXPORTAR_XML_CFESAT_REJEITADO", k.exportar);
        servico->limpaEnviosSoap();
        sat.responde(k.resposta);
        std::string venda = cfeVenda(CNPJ);
        char* r = KovrenaFramework_EmiteDocumento(&venda[0], nullptr);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(servico->enviosSoap().size(), 0u);

        std::vector<std::string> guardados = pendentes();
        ASSERT_EQ(guardados.size(), 1u) << logs(app);
        char* documento = nullptr;
        char* parametros = nullptr;
        ASSERT_GE(separaDocumentoPendente(guardados[0].c_str(), &documento, &parametros), 0);
        std::string texto = documento ? documento : "";
        free(documento);
        free(parametros);
        DocumentoGenerico fabrica;
        std::unique_ptr<DocumentoGeral> cupom(fabrica.novoDocumento(&texto[0]));
        ASSERT_NE(cupom, nullptr);
        EXPECT_EQ(cupom->tipo(), k.tipo) << guardados[0];

        Fila lista;
        lista.put(cupom.get());
        std::unique_ptr<GerenteComunica> com(gerente.enviaListaDocumentos(&lista, false, true));
        ASSERT_NE(com, nullptr);
        EXPECT_EQ(com->status(), 1);
        EXPECT_EQ(com->codigo(), 100);
        auto envios = servico->enviosSoap();
        ASSERT_EQ(envios.size(), 1u);
        EXPECT_EQ(envios[0].caminho, "/aimportacao.aspx");
        EXPECT_TRUE(envios[0].envelopeValido) << envios[0].erroEnvelope;
        EXPECT_TRUE(envios[0].digestConfere);
        EXPECT_EQ(envios[0].empPK, PARCEIRO);
        EXPECT_EQ(envios[0].empCNPJ, CNPJ);
        EXPECT_NE(envios[0].documento.find(k.trecho), std::string::npos) << envios[0].documento;
        std::lock_guard<std::mutex> t(gerente.mutexPendentes());
        Fila* l = gerente.gruposRaiz().buscaDocumentos();
        for (int i = 0; l && i < l->length(); i++) ((Documento*)l->peek(i))->apagar();
    }
}

// A sale whose answer was lost and whose session the device could not yet
// account for (the till then switched off: no further sale comes) is asked
// for by the resend pass: the coupon the device issued goes to the pending
// store and on to the cloud in that same pass. A device still silent keeps
// the record for the next pass; nothing is sold again.
TEST_F(ExportacaoCFe, VendaIncertaResolvidaEExportadaPeloReenvio) {
    vendaIncertaResolvidaPeloReenvio(false);
}

// The same record left as a file by an older release is carried into the
// ledger at the next pass and settled the same way.
TEST_F(ExportacaoCFe, VendaIncertaDeVersaoAnteriorLevadaAoLivroEResolvida) {
    vendaIncertaResolvidaPeloReenvio(true);
}

}  // namespace
