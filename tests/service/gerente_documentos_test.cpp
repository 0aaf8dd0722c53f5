#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <sched.h>
#include <set>
#include <thread>
#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "KovrenaFramework.h"
#include "config/config_empresa.h"
#include "config/controle_contingencia.h"
#include "config/estado.h"
#include "documento_duble.h"
#include "documents/documento_recibo.h"
#include "documents/item_retorno.h"
#include "foundation/criptografia.h"
#include "foundation/fila.h"
#include "ledger/controle_sequencial.h"
#include "ledger/gravacao_pendente.h"
#include "service/gerenciamento.h"
#include "service/gerente_documentos.h"
#include "teste_servico.h"
#include "transmission/comunica_contingencia.h"
#include "transmission/comunica_kovrena.h"
#include "transmission/comunica_kovrena_export.h"
#include "transmission/comunica_kovrena_json.h"
#include "transmission/comunica_sat.h"

namespace {

const char* const CNPJ_BR = "11222333000181";
const char* const RUC_PY = "80012345";

// A communicator whose outcome is scripted: batch status and code, and one
// item per document with the given code and receipt text.
class ComunicaRoteirizado : public GerenteComunica {
public:
    ComunicaRoteirizado(int status, int codigo, std::function<int(DocumentoGeral*)> codigoItem, std::string recibo)
        : statusFinal(status), codigoFinal(codigo), codigoItem(std::move(codigoItem)), recibo(std::move(recibo)) {}
    int executa(bool) override {
        limpaListaRetorno();
        statusLote = statusFinal;
        configuraRetorno(codigoFinal, "roteiro");
        while (listaDocumentos->length() > 0) {
            DocumentoGeral* d = (DocumentoGeral*)listaDocumentos->get();
            d->emite();
            DocumentoRecibo* r = new DocumentoRecibo();
            std::string t = recibo;
            r->carregaDados(&t[0]);
            ItemRetorno* item = new ItemRetorno(r, codigoItem(d), "item");
            item->setDocumentoOrigem(d);
            listaRetorno->put(item);
        }
        return codigoFinal;
    }
    void setGeradorNumeroRandomico(int (*)()) override {}

private:
    int statusFinal, codigoFinal;
    std::function<int(DocumentoGeral*)> codigoItem;
    std::string recibo;
};

std::string reciboXML(int codigo) {
    return "<Documento><DocModelo>NFCe</DocModelo><Situacao><SitCodigo>" + std::to_string(codigo) +
           "</SitCodigo><SitDescricao>x</SitDescricao></Situacao></Documento>";
}

std::string reciboCFe() {
    std::string cfe = "<CFe><infCFe><ide><signAC>assinatura</signAC></ide></infCFe></CFe>";
    char* b64 = base64((const unsigned char*)cfe.data(), (long)cfe.size());
    std::string r = "<Documento><DocModelo>CFe</DocModelo><DocXMLBase64>" + std::string(b64) +
                    "</DocXMLBase64><Situacao><SitCodigo>105</SitCodigo><SitDescricao>ok</SitDescricao></Situacao>"
                    "</Documento>";
    free(b64);
    return r;
}

class Gerente : public TesteServico {
protected:
    void SetUp() override {
        TesteServico::SetUp();
        // The register keeps the path of the first test's database: this
        // test's companies live in its own folder.
        esqueceEmpresas();
        ConfigEmpresaDB banco;
        ASSERT_TRUE(banco.InsereEmpresa(2, CNPJ_BR, CNPJ_BR, "", "", "chave", "parceiro"));
        ASSERT_TRUE(banco.InsereEmpresa(2, RUC_PY, "", RUC_PY, "7", "chave", "parceiro"));
        ASSERT_TRUE(banco.InsereEmpresa(2, "SEMPAIS", "", "", "", "chave", "parceiro"));
        nuvemFechada();
        ambiente->congela(1700000000);
        impressos.clear();
        iniciaGerenciamentoDocumentos(nullptr, nullptr);
        // On the frozen clock the housekeeping thread would run resend
        // passes over the documents these tests store.
        finalizaGerenciamentoDocumentos();
        gerente.defineGanchoImpressao([this](DocumentoGeral* d) {
            impressos.push_back(d);
            return 1;
        });
    }
    void TearDown() override {
        gerente.defineGanchoImpressao(nullptr);
        gerente.defineFabricaComunicador(nullptr);
        TesteServico::TearDown();
    }
    void define(const char* chave, const char* valor) { geral.config.GravaParametro(chave, valor); }
    std::string pendentes() const { return expandePendentes("$BASEDIR/DocPendentes") + "/"; }
    int quantosPendentes() const {
        int n = 0;
        DIR* d = opendir(pendentes().c_str());
        if (!d) return -1;
        // The folder's lock (a pass of the housekeeping thread may hold it
        // meanwhile) is no document.
        while (struct dirent* e = readdir(d))
            if (e->d_type == DT_REG && strcmp(e->d_name, "lockfile.cfg") != 0) n++;
        closedir(d);
        return n;
    }
    // The pending folder's files, for a failure's message.
    std::string listaPendentes() const {
        std::string r;
        DIR* d = opendir(pendentes().c_str());
        if (!d) return r;
        while (struct dirent* e = readdir(d))
            if (e->d_type == DT_REG) r += std::string(" ") + e->d_name;
        closedir(d);
        return r;
    }
    // Every later write to the pending folder fails.
    void quebraPendentes() {
        std::string p = pendentes();
        p.pop_back();
        ASSERT_EQ(system(("rm -rf '" + p + "' && touch '" + p + "'").c_str()), 0);
    }
    void roteiro(std::vector<std::function<GerenteComunica*()>> passos) {
        auto lista = std::make_shared<std::vector<std::function<GerenteComunica*()>>>(std::move(passos));
        auto n = std::make_shared<size_t>(0);
        gerente.defineFabricaComunicador([lista, n](DocumentoGeral*) -> GerenteComunica* {
            size_t i = (*n)++;
            return i < lista->size() ? (*lista)[i]() : nullptr;
        });
    }
    std::unique_ptr<GerenteComunica> envia(std::vector<DocumentoGeral*> docs, bool imprime = true) {
        Fila f;
        for (DocumentoGeral* d : docs) f.put(d);
        int pais = -1;
        GerenteComunica* c = gerente.enviaListaDocumentos(&f, imprime, false, &pais);
        ultimoPais = pais;
        return std::unique_ptr<GerenteComunica>(c);
    }
    static std::vector<int> codigos(GerenteComunica* c) {
        std::vector<int> r;
        for (int i = 0; c && i < c->quantidadeDocumentoRetornado(); i++)
            r.push_back(((ItemRetorno*)c->listaDocumentoRetorno()->peek(i))->status());
        return r;
    }
    // Between the cases of one table: an empty, working pending folder, no
    // receipts printed, the contingency window closed.
    void reinicia() {
        std::string p = pendentes();
        p.pop_back();
        ASSERT_EQ(system(("test -d '" + p + "' || rm -f '" + p + "'; mkdir -p '" + p + "' && find '" + p +
                          "' -maxdepth 1 -type f -delete").c_str()),
                  0);
        impressos.clear();
        ControleContingencia* janela = gerente.controleContingencia();
        ambiente->avanca(3600 * 1000);
        janela->resetaContingencia();
        ambiente->avanca(3600 * 1000);
        janela->isContingencia();
    }
    std::vector<DocumentoGeral*> impressos;
    int ultimoPais = -1;
};

struct CasoRota {
    const char* nome;
    uint32_t tipo;
    const char* cadastro;
    bool viaComando, correcao, pendente;
    const char* tipoContingencia;   // NULL: key absent
    int janela;                     // 0 closed, 1 open, 2 open but past its end
    std::type_index esperado;
};

TEST_F(Gerente, RoteamentoPorTabela) {
    const std::type_index nenhum = typeid(void);
    const CasoRota casos[] = {
        {"nfce contingencia tipo 1", DOC_NFCE_CONTINGENCIA, CNPJ_BR, true, false, false, "1", 0, typeid(ComunicaContingenciaNFCe)},
        {"nfce offline tipo 2", DOC_NFCE_OFFLINE, CNPJ_BR, true, false, false, "2", 0, typeid(ComunicaBogusOffline)},
        {"nfce contingencia pendente", DOC_NFCE_CONTINGENCIA, CNPJ_BR, false, false, true, "1", 0, typeid(ComunicaKovrena)},
        {"nfce contingencia correcao", DOC_NFCE_CONTINGENCIA, CNPJ_BR, true, true, false, "1", 0, typeid(ComunicaKovrena)},
        {"nfce contingencia sem chave", DOC_NFCE_CONTINGENCIA, CNPJ_BR, true, false, false, nullptr, 0, typeid(ComunicaKovrena)},
        {"sat", DOC_CFE_SAT, CNPJ_BR, true, false, false, "0", 0, typeid(ComunicaSAT)},
        {"sat cancelamento", DOC_CFE_SAT_CANCELAMENTO, CNPJ_BR, true, false, false, "0", 0, typeid(ComunicaSAT)},
        {"mfe", DOC_CFE_MFE, CNPJ_BR, true, false, false, "0", 0, typeid(ComunicaMFE)},
        {"nfse contingencia", DOC_NFSE_CONTINGENCIA, CNPJ_BR, true, false, false, "0", 0, typeid(ComunicaContingenciaNFSe)},
        {"entrada contingencia", DOC_NFCE_CANCELAMENTO, CNPJ_BR, true, false, false, "0", 0, typeid(ComunicaBogusOffline)},
        {"nfce janela aberta", DOC_NFCE, CNPJ_BR, true, false, false, "1", 1, typeid(ComunicaBogusOffline)},
        {"nfce janela vencida", DOC_NFCE, CNPJ_BR, true, false, false, "1", 2, typeid(ComunicaKovrena)},
        {"nfce pendente janela aberta", DOC_NFCE, CNPJ_BR, false, false, true, "1", 1, typeid(ComunicaKovrena)},
        {"cfe assinado", DOC_CFE_SAT_ASSINADO, CNPJ_BR, false, false, false, "0", 0, typeid(ComunicaKovrenaExport)},
        {"mfe status", DOC_CFE_MFE_STATUS, CNPJ_BR, false, false, false, "0", 0, typeid(ComunicaKovrenaExport)},
        {"nfe", DOC_NFE, CNPJ_BR, true, false, false, "0", 0, typeid(ComunicaKovrena)},
        {"empresa desconhecida", DOC_NFCE, "99888777000166", true, false, false, "0", 0, typeid(ComunicaKovrena)},
        {"py janela via comando", DOC_DE_ENVIOPY, RUC_PY, true, false, false, "1", 1, typeid(ComunicaKovrenaEmissaoEnvioPYContingencia)},
        {"py janela pendente", DOC_DE_ENVIOPY, RUC_PY, true, false, true, "1", 1, typeid(ComunicaKovrenaEmissaoEnvioPY)},
        {"py janela sem comando", DOC_DE_ENVIOPY, RUC_PY, false, false, false, "1", 1, typeid(ComunicaKovrenaEmissaoEnvioPY)},
        {"py sem janela", DOC_DE_ENVIOPY, RUC_PY, true, false, false, "1", 0, typeid(ComunicaKovrenaEmissaoEnvioPY)},
        {"py contingencia", DOC_DE_ENVIOPY_CONTINGENCIA, RUC_PY, false, false, false, "0", 0, typeid(ComunicaKovrenaEmissaoEnvioPYContingencia)},
        {"py de", DOC_DE, RUC_PY, false, false, false, "0", 0, typeid(ComunicaKovrenaEmissao)},
        {"py lote", DOC_DE_LOTE, RUC_PY, false, false, false, "0", 0, typeid(ComunicaKovrenaEmissaoLote)},
        {"py evento", DOC_EVENTO_PY, RUC_PY, false, false, false, "0", 0, typeid(ComunicaKovrenaEvento)},
        {"py evento lote", DOC_EVENTO_LOTE_PY, RUC_PY, false, false, false, "0", 0, typeid(ComunicaKovrenaEventoLote)},
        {"py consulta", DOC_CONSULTA_PY, RUC_PY, false, false, false, "0", 0, typeid(ComunicaKovrenaConsulta)},
        {"py outro", DOC_NFCE, RUC_PY, false, false, false, "0", 0, typeid(ComunicaKovrenaConsultaKovrena)},
    };
    (void)nenhum;
    for (const CasoRota& k : casos) {
        SCOPED_TRACE(k.nome);
        define("TIPO_CONTINGENCIA", k.tipoContingencia ? k.tipoContingencia : "NULL");
        define("CONTINGENCIA_ATRASO", "30");
        ControleContingencia* janela = gerente.controleContingencia();
        ASSERT_NE(janela, nullptr);
        // Close any window left by the previous case.
        ambiente->avanca(3600 * 1000);
        janela->resetaContingencia();
        ambiente->avanca(3600 * 1000);
        janela->isContingencia();
        if (k.janela) {
            define("TIPO_CONTINGENCIA", "1");
            janela->inicioContingencia();
            ASSERT_TRUE(janela->isContingencia());
            if (k.janela == 2) {
                janela->resetaContingencia();
                ambiente->avanca(31 * 1000);
            }
            define("TIPO_CONTINGENCIA", k.tipoContingencia ? k.tipoContingencia : "NULL");
        }
        DocumentoDuble d(k.tipo, 2, k.cadastro);
        d.parametros().viaComando = k.viaComando;
        d.parametros().correcao = k.correcao;
        if (k.pendente) d.marcaPendente();
        geral.buscaConfigEmpresa(d.CNPJ(), d.ambiente());
        std::unique_ptr<GerenteComunica> c(gerente.buscaDestino(&d));
        ASSERT_NE(c, nullptr);
        GerenteComunica& destino = *c;
        EXPECT_EQ(std::type_index(typeid(destino)), k.esperado);
        if (k.janela == 2) {
            EXPECT_FALSE(janela->isContingencia());
        }
    }
    EXPECT_EQ(gerente.buscaDestino(nullptr), nullptr);
}

struct CasoMotor {
    const char* nome;
    uint32_t tipo;
    int status, codigo, codigoItem;
    const char* autoIncrementa;
    const char* tipoContingencia;
    bool pendente, correcao, quebraStore;
    // expectations
    std::vector<int> codigos;
    int pendentesGravados;
    int impressos;
    int emissoes;
    bool janelaAberta;
};

TEST_F(Gerente, MotorPorStatus) {
    const CasoMotor casos[] = {
        {"aceito imprime", DOC_NFCE, 1, 100, 100, "1", "0", false, false, false, {100}, 0, 1, 1, false},
        {"falha nao imprime", DOC_NFCE, 2, 999, 999, "1", "0", false, false, false, {999}, 0, 0, 1, false},
        {"contingencia local guarda e imprime", DOC_NFCE, 4, 100, 108, "1", "0", false, false, false, {108}, 1, 1, 1, false},
        {"contingencia local com erro nao guarda", DOC_NFCE, 4, 100, 464, "1", "0", false, false, false, {464}, 0, 0, 1, false},
        {"contingencia local sem gravar vira 999", DOC_NFCE, 4, 100, 108, "1", "0", false, false, true, {999}, 0, 0, 1, false},
        {"offline 108 sem autoincremento abre janela", DOC_NFCE, 3, 108, 999, "0", "1", false, false, false, {108}, 0, 0, 1, true},
        {"offline 100 sem autoincremento", DOC_NFCE, 3, 100, 999, "0", "1", false, false, false, {999}, 0, 0, 1, true},
        {"offline tipo 0 guarda descarte", DOC_NFCE, 3, 999, 999, "1", "0", false, false, false, {999}, 1, 0, 1, false},
        {"offline descarte sem gravar vira 999", DOC_NFCE, 3, 999, 999, "1", "0", false, false, true, {999}, 0, 0, 1, false},
        {"offline pendente nada", DOC_NFCE, 3, 108, 999, "0", "1", true, false, false, {999}, 0, 0, 1, false},
        {"offline correcao nada", DOC_NFCE, 3, 108, 999, "0", "1", false, true, false, {999}, 0, 0, 1, false},
        {"offline nfe nada", DOC_NFE, 3, 108, 999, "1", "0", false, false, false, {999}, 0, 0, 1, false},
        {"offline outro guarda copia", DOC_CFE_SAT_ASSINADO, 7, 999, 999, "1", "0", false, false, false, {999}, 1, 0, 1, false},
        {"offline copia sem gravar vira 999", DOC_CFE_SAT_ASSINADO, 7, 999, 888, "1", "0", false, false, true, {999}, 0, 0, 1, false},
    };
    for (const CasoMotor& k : casos) {
        SCOPED_TRACE(k.nome);
        reinicia();
        define("AUTO_INCREMENTA", k.autoIncrementa);
        define("TIPO_CONTINGENCIA", k.tipoContingencia);
        DocumentoDuble d(k.tipo);
        d.parametros().viaComando = 1;
        d.parametros().correcao = k.correcao;
        if (k.pendente) d.marcaPendente();
        d.defineXML("<NFe><n>" + std::string(k.nome) + "</n></NFe>");
        d.fazCancelamento = [] {
            DocumentoDuble* descarte = new DocumentoDuble(DOC_DESCARTA);
            descarte->defineXML("<Descarte><n>1</n></Descarte>");
            return descarte;
        };
        if (k.quebraStore) quebraPendentes();
        int codigoItem = k.codigoItem;
        int st = k.status, cod = k.codigo;
        roteiro({[=] {
            return new ComunicaRoteirizado(st, cod, [codigoItem](DocumentoGeral*) { return codigoItem; }, reciboXML(codigoItem));
        }});
        auto c = envia({&d});
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(codigos(c.get()), k.codigos);
        if (!k.quebraStore) {
            EXPECT_EQ(quantosPendentes(), k.pendentesGravados);
        }
        EXPECT_EQ((int)impressos.size(), k.impressos);
        EXPECT_EQ(d.emissoes, k.emissoes);
        EXPECT_EQ(gerente.controleContingencia()->isContingencia(), k.janelaAberta);
        EXPECT_EQ(ultimoPais, 1);
    }
}

// Status 3 with code 108, auto-increment on and offline contingency: the
// NFC-e is converted with a new number and emitted again by the real local
// communicator; the caller sees the second pass's answer, printed and kept.
TEST_F(Gerente, OfflineConverteEReenviaUmaVez) {
    define("AUTO_INCREMENTA", "1");
    define("TIPO_CONTINGENCIA", "1");
    DocumentoDuble d(DOC_NFCE);
    d.parametros().viaComando = 1;
    d.defineXML("<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe Id=\"NFe1234\" versao=\"4.00\"><ide>"
                "<serie>1</serie><nNF>2</nNF></ide></infNFe></NFe>");
    std::atomic<int> cloud{0};
    gerente.defineFabricaComunicador([&](DocumentoGeral* x) -> GerenteComunica* {
        if (x->tipo() == DOC_NFCE) {
            cloud++;
            return new ComunicaRoteirizado(3, 108, [](DocumentoGeral*) { return 999; }, reciboXML(999));
        }
        return gerente.buscaDestino(x);
    });
    auto c = envia({&d});
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(cloud.load(), 1);
    EXPECT_EQ(d.incrementos, std::vector<int>{1});
    EXPECT_EQ(d.tipo(), (uint32_t)DOC_NFCE_CONTINGENCIA);
    EXPECT_EQ(c->status(), 4);
    EXPECT_EQ(codigos(c.get()), std::vector<int>{108});
    EXPECT_EQ(quantosPendentes(), 1);
    EXPECT_EQ(impressos.size(), 1u);
    // The login never ran for the local pass.
    EXPECT_EQ(ocorrencias(logs(app), "Autentica::buscaTokenAcesso"), 1);
}

// A failed conversion keeps its answer, and an answer that asks for
// contingency again never makes a third pass.
TEST_F(Gerente, ConversaoFalhaMantemRetornoENaoRepete) {
    define("AUTO_INCREMENTA", "1");
    define("TIPO_CONTINGENCIA", "1");
    DocumentoDuble a(DOC_NFCE), b(DOC_NFCE);
    a.parametros().viaComando = b.parametros().viaComando = 1;
    a.defineXML("<NFe><a/></NFe>");
    b.defineXML("<NFe><b/></NFe>");
    a.contingenciaFalha = true;
    int passos = 0;
    gerente.defineFabricaComunicador([&](DocumentoGeral*) -> GerenteComunica* {
        passos++;
        return new ComunicaRoteirizado(3, 108, [&](DocumentoGeral* x) { return x == &a ? 701 : 702 + passos; },
                                       reciboXML(1));
    });
    auto c = envia({&a, &b});
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(passos, 2);
    EXPECT_EQ(b.incrementos.size(), 1u);
    // Input order: a's first-pass answer, then b's second-pass answer.
    EXPECT_EQ(codigos(c.get()), (std::vector<int>{701, 704}));
    EXPECT_EQ(((ItemRetorno*)c->listaDocumentoRetorno()->peek(0))->getDocumentoOrigem(), &a);
}

TEST_F(Gerente, SelecaoPorTipoEAmbienteEEmpresaNaoConfigurada) {
    DocumentoDuble nfce(DOC_NFCE), nfe(DOC_NFE), outroAmb(DOC_NFCE, 1), semEmpresa(DOC_NFCE, 2, "99888777000166");
    roteiro({[] { return new ComunicaRoteirizado(1, 100, [](DocumentoGeral* d) { return d->codigoErro() ? d->codigoErro() : 100; }, reciboXML(100)); }});
    auto c = envia({nullptr, &nfce, &nfe, &outroAmb, &semEmpresa});
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(codigos(c.get()), (std::vector<int>{100, 999}));
    EXPECT_EQ(nfe.emissoes + outroAmb.emissoes, 0);
    EXPECT_EQ(semEmpresa.codigoErro(), 999);
    EXPECT_STREQ(semEmpresa.mensagemErro(), "Rejeição: Empresa não configurada: o emitente do documento "
                                            "(99888777000166) difere das empresas configuradas no ambiente 2 "
                                            "(11222333000181, 80012345, SEMPAIS)");
    EXPECT_EQ(nfce.codigoErro(), 0);
}

TEST_F(Gerente, DispositivoGuardaCFeEImprime) {
    for (int status : {5, 6}) {
        SCOPED_TRACE(status);
        reinicia();
        DocumentoDuble d(DOC_CFE_SAT);
        roteiro({[status] { return new ComunicaRoteirizado(status, 100, [](DocumentoGeral*) { return 105; }, reciboCFe()); }});
        auto c = envia({&d});
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(quantosPendentes(), 1);
        EXPECT_EQ(impressos.size(), status == 5 ? 1u : 0u);
    }
    // A coupon that cannot be kept leaves the sale standing and is logged.
    reinicia();
    quebraPendentes();
    DocumentoDuble d(DOC_CFE_SAT);
    roteiro({[] { return new ComunicaRoteirizado(5, 100, [](DocumentoGeral*) { return 105; }, reciboCFe()); }});
    auto c = envia({&d});
    EXPECT_EQ(codigos(c.get()), std::vector<int>{105});
    EXPECT_NE(logs(app).find("CF-e emitido nao gravado para exportacao"), std::string::npos);
}

TEST_F(Gerente, ConsultaNuncaImprimeELoginSoSemToken) {
    DocumentoDuble d(DOC_CONSULTA);
    roteiro({[] { return new ComunicaRoteirizado(1, 100, [](DocumentoGeral*) { return 100; }, reciboXML(100)); },
             [] { return new ComunicaRoteirizado(1, 100, [](DocumentoGeral*) { return 100; }, reciboXML(100)); }});
    envia({&d});
    EXPECT_TRUE(impressos.empty());
    EXPECT_EQ(ocorrencias(logs(app), "Autentica::buscaTokenAcesso"), 1);
    define("KOVRENA_AUTH.AT112223330001812", "token");
    envia({&d});
    EXPECT_EQ(ocorrencias(logs(app), "Autentica::buscaTokenAcesso"), 1);
}

TEST_F(Gerente, SemComunicadorDescartaSemRetorno) {
    DocumentoDuble semPais(DOC_NFCE, 2, "SEMPAIS");
    EXPECT_EQ(envia({&semPais}), nullptr);
    EXPECT_EQ(semPais.emissoes, 0);
}

TEST_F(Gerente, InserePendente) {
    EXPECT_EQ(gerente.inserePendente(nullptr, (char*)"x", nullptr), -1);
    EXPECT_EQ(gerente.inserePendente((DocumentoGeral*)nullptr), -1);
    DocumentoDuble d;
    d.defineXML("<NFe><x/></NFe>");
    EXPECT_EQ(gerente.inserePendente(&d), 1);
    EXPECT_EQ(gerente.inserePendente(&d), 1);
    EXPECT_EQ(quantosPendentes(), 1) << listaPendentes();
    quebraPendentes();
    DocumentoDuble e;
    e.defineXML("<NFe><y/></NFe>");
    EXPECT_EQ(gerente.inserePendente(&e), -1);
}

TEST_F(Gerente, NumeracaoEResultado) {
    // Before any company: no number was used yet (0), as the header says;
    // -1 only for a database that cannot be read.
    EXPECT_EQ(KovrenaFramework_ObtemUltimoSequencialNFCe(1), 0);
    define("CNPJ", CNPJ_BR);
    EXPECT_EQ(KovrenaFramework_ObtemUltimoSequencialNFCe(1), 0);
    define("AMBIENTE", "2");
    char cnpj[] = "11222333000181";
    char curto[] = "1122233300018";
    EXPECT_EQ(gerente.obtemUltimoSequencialNFCeEmitido(cnpj, 2, 1), 0);
    EXPECT_EQ(gerente.defineSequencialNFCeEmitir(cnpj, 2, 1, 41), 0);
    EXPECT_EQ(gerente.obtemUltimoSequencialNFCeEmitido(cnpj, 2, 1), 41);
    EXPECT_EQ(gerente.obtemUltimoSequencialNFCeEmitido(curto, 0, 1), 41);   // configured CNPJ and environment
    EXPECT_EQ(gerente.obtemUltimoSequencialNFCeEmitido(cnpj, 7, 1), 41);    // 7 reads as 2
    EXPECT_EQ(gerente.obtemUltimoSequencialNFCeEmitido(cnpj, 1, 1), 0);
    EXPECT_EQ(gerente.obtemUltimoSequencialNFCeEmitido(cnpj, 2, 0), 0);
    EXPECT_EQ(gerente.obtemUltimoSequencialNFCeEmitido(cnpj, 2, 1000), 0);
    EXPECT_EQ(gerente.defineSequencialNFCeEmitir(cnpj, 2, 0, 5), 1);
    EXPECT_EQ(gerente.defineSequencialNFCeEmitir(cnpj, 2, 1, 0), 1);
    EXPECT_EQ(gerente.defineSequencialNFCeEmitir(cnpj, 2, 1, 1000000000), 1);
    EXPECT_EQ(KovrenaFramework_DefineSequencialDFe(cnpj, 2, "NFCe", 1, 50), 0);
    EXPECT_EQ(KovrenaFramework_ObtemUltimoSequencialDFe(cnpj, 2, "NFCe", 1), 50);
    EXPECT_EQ(KovrenaFramework_DefineSequencialDFe(curto, 2, "NFCe", 1, 60), 1);
    EXPECT_EQ(KovrenaFramework_DefineSequencialDFe(cnpj, 2, "NFe", 1, 60), 1);
    EXPECT_EQ(KovrenaFramework_ObtemUltimoSequencialNFCe(1), 50);

    // A sequence database that cannot be read is an error, never "no number".
    // The exports above started the housekeeping thread, whose diagnostic
    // dump reads (and so recreates) the sequence database: stop it first.
    finalizaGerenciamentoDocumentos();
    ASSERT_EQ(system(("rm -f '" + app + "ControleSequencial.db' && mkdir '" + app + "ControleSequencial.db'").c_str()), 0);
    EXPECT_EQ(gerente.obtemUltimoSequencialNFCeEmitido(cnpj, 2, 1), -1);

    gerente.defineResultado(0, nullptr);
    EXPECT_STREQ(gerente.mensagem_resultado(), "sucesso");
    gerente.defineResultado(3, nullptr);
    EXPECT_STREQ(gerente.mensagem_resultado(), "erro em parametro");
    gerente.defineResultado(100, nullptr);
    EXPECT_EQ(gerente.mensagem_resultado(), nullptr);
    gerente.defineResultado(4, "Documentos processados");
    EXPECT_STREQ(gerente.mensagem_resultado(), "Documentos processados");
    fixaFuso("America/Sao_Paulo");
    EXPECT_EQ(GerenteDocumentos::fusoHorario(), 3);
}

TEST_F(Gerente, IniciaMontaGruposComPastaPendentePrimeiro) {
    std::string extra = raiz + "emissao";
    define("DIRETORIOS_EMISSAO", extra.c_str());
    mkdir(extra.c_str(), 0700);
    finalizaGerenciamentoDocumentos();
    iniciaGerenciamentoDocumentos(nullptr, nullptr);
    ASSERT_GE(gerente.gruposRaiz().quantidadeGrupos(), 2);
    std::string primeiro = gerente.gruposRaiz().grupo(0)->le_diretorio_grupo();
    EXPECT_NE(primeiro.find("DocPendentes"), std::string::npos) << primeiro;
    EXPECT_TRUE(gerente.isConsultaPendente(GerenteDocumentos::CONSULTA_TABELAS));
    EXPECT_EQ(gerente.ConfiguraImpressora(nullptr), 0);
}


// Runs the body on its own thread and fails (instead of hanging the suite)
// when it does not finish: a deadlock shows as a failure.
void comVigia(const std::function<void()>& corpo) {
    auto f = std::async(std::launch::async, corpo);
    if (f.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
        ADD_FAILURE() << "possivel impasse";
        abort();
    }
    f.get();
}

// A stand-in NFC-e that takes its number as the builder does: proposal,
// a pause in which other threads run, recording. When asked, one emission
// announces its proposal and pauses, so that a define can try to land there.
std::atomic<bool> pausaPedida{false};
std::atomic<bool> propostaFeita{false};

class NFCeNumerada : public DocumentoDuble {
public:
    NFCeNumerada(int i, std::vector<unsigned long>* numeros, std::mutex* m)
        : DocumentoDuble(DOC_NFCE_CONTINGENCIA), numeros(numeros), m(m) {
        parametros().viaComando = 1;
        defineXML("<NFe><infNFe><n>" + std::to_string(i) + "</n></infNFe></NFe>");
        aoEmitir = [this](DocumentoDuble&) { return numera(); };
    }
    int numera() {
        ControleSequencialNFCe controle;
        char serie[8] = "1";
        info_serie* info = controle.BuscaNumeroNF(2, (char*)CNPJ_BR, serie, 0, 35);
        if (!info) return -1;
        bool pedida = true;
        if (pausaPedida.compare_exchange_strong(pedida, false)) {
            propostaFeita = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        for (int i = 0; i < 50; i++) sched_yield();
        int r = controle.GravaNumeroNF(info);
        {
            std::lock_guard<std::mutex> t(*m);
            numeros->push_back(info->numeroNF);
        }
        delete info;
        return r;
    }
    std::vector<unsigned long>* numeros;
    std::mutex* m;
};

TEST_F(Gerente, NumeroNuncaRepetidoENenhumaDefinicaoPerdida) {
    define("TIPO_CONTINGENCIA", "1");
    std::vector<unsigned long> numeros;
    std::mutex m;
    std::atomic<int> emitidos{0};
    std::atomic<bool> fim{false};
    const unsigned long definidos[] = {100000, 200000, 300000};
    comVigia([&] {
        auto emissor = [&](int base) {
            for (int i = 0; i < 40; i++) {
                NFCeNumerada d(base + i, &numeros, &m);
                Fila f;
                f.put(&d);
                int pais = 0;
                delete gerente.enviaListaDocumentos(&f, false, false, &pais);
                emitidos++;
            }
        };
        std::thread a(emissor, 0), b(emissor, 1000);
        std::thread c([&] {
            for (unsigned long v : definidos) {
                int antes = emitidos.load();
                while (emitidos.load() < antes + 4 && emitidos.load() < 70) sched_yield();
                propostaFeita = false;
                pausaPedida = true;
                while (!propostaFeita.load() && emitidos.load() < 76) sched_yield();
                EXPECT_EQ(KovrenaFramework_DefineSequencialDFe((char*)CNPJ_BR, 2, "NFCe", 1, (unsigned)v), 0);
            }
            fim = true;
        });
        a.join();
        b.join();
        c.join();
    });
    ASSERT_TRUE(fim.load());
    std::set<unsigned long> unicos(numeros.begin(), numeros.end());
    EXPECT_EQ(unicos.size(), numeros.size()) << "numero repetido";
    EXPECT_EQ(numeros.size(), 80u);
    // Each define is followed by the number after it, unless it came after
    // the last emission.
    for (unsigned long v : definidos) {
        unsigned long maior = *unicos.rbegin();
        if (maior > v) {
            EXPECT_TRUE(unicos.count(v + 1)) << "definicao perdida: " << v;
        }
    }
    EXPECT_GE(gerente.obtemUltimoSequencialNFCeEmitido((char*)CNPJ_BR, 2, 1), (int)definidos[0]);
}

// The engine under the store mutex, the command path, restarts and the
// numbering calls, all at once: everything finishes.
TEST_F(Gerente, SemImpasseEntreEmissaoReinicioENumeracao) {
    define("TIPO_CONTINGENCIA", "1");
    comVigia([&] {
        std::thread reenvio([&] {
            for (int i = 0; i < 30; i++) {
                std::lock_guard<std::mutex> a(gerente.mutexPendentes());
                DocumentoDuble d(DOC_NFCE_CONTINGENCIA);
                d.parametros().viaComando = 1;
                d.defineXML("<NFe><r>" + std::to_string(i) + "</r></NFe>");
                Fila f;
                f.put(&d);
                delete gerente.enviaListaDocumentos(&f, false, true);
            }
        });
        std::thread comando([&] {
            for (int i = 0; i < 30; i++) {
                std::string e = "<Consulta><tpAmb>2</tpAmb></Consulta>";
                KovrenaFramework_EmiteDocumento(&e[0], nullptr);
            }
        });
        // The exports below restart the library, and each restart frees the
        // window it replaces: these restarts install one the test owns, never
        // a pointer read back from the manager.
        ControleContingencia janelaTeste(&geral);
        std::thread reinicio([&] {
            for (int i = 0; i < 30; i++) gerente.inicia(nullptr, &janelaTeste);
        });
        std::thread numeracao([&] {
            for (int i = 1; i <= 30; i++) {
                KovrenaFramework_DefineSequencialDFe((char*)CNPJ_BR, 2, "NFCe", 1, (unsigned)i);
                KovrenaFramework_ObtemUltimoSequencialDFe((char*)CNPJ_BR, 2, "NFCe", 1);
            }
        });
        reenvio.join();
        comando.join();
        reinicio.join();
        numeracao.join();
        gerente.inicia(nullptr, nullptr);
    });
}

}  // namespace
