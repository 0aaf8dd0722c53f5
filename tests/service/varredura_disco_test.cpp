// The disk fails one call of the ledger's own files on the roads beyond
// the NF-e and NFC-e ones (a DE alone, a batch of DEs, a DE and its
// cancellation, a CF-e sale and its cancellation on the SAT, an RPS), then
// processes of their own settle what it was left with. Each kind of call
// fails by an I/O error, a full disk (that call and every later one of its
// kind), a quota, or the process dies right before it. Counted at the
// stand-ins as the kill campaigns of those roads count: no number without a
// record, none under two documents, nothing sent (or sold, or cancelled)
// twice, everything the service took told to a host, nothing told kept
// that was dropped, a reply that says done names what was done, and no
// record left in flight.
// KOVRENA_TESTE_DISCO_TODAS=1 fails every call of every kind
// (scripts/varredura_disco.sh); else a sample, one call of each kind the
// road makes. KOVRENA_TESTE_DISCO_ESTRADA keeps only the roads whose name
// holds it ("=name": that one alone); KOVRENA_TESTE_DISCO_FALHA
// ("criacao:6:ENOSPC") runs that one failure alone.
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "KovrenaFramework.h"
#include "config/config_empresa.h"
#include "config/empresa.h"
#include "disco_falho.h"
#include "empresa_teste.h"
#include "foundation/criptografia.h"
#include "ledger/gravacao_pendente.h"
#include "ledger/livro_numeros.h"
#include "livro_teste.h"
#include "nfe/teste_nfe.h"
#include "service/gerenciamento.h"
#include "servico_nuvem.h"
#include "sifen/requisicao_de.h"
#include "teste_servico.h"
#include "transmission/envia_http_new.h"
#include "transmission/teste_dispositivo.h"

using nlohmann::json;

namespace {

const char* const RUC = "80069563";
const char* const INTEGRACAO = "77";
const char* const CADASTRO = "80069563-0000000077";
const char* const ACESSO_PY = "acesso-da-empresa-py-0123456789";
const char* const PARCEIRO_PY = "parceiro-da-empresa-py-0123456789";
const char* const CNPJ = "11222333000181";
const char* const ACESSO = "acesso-da-empresa-0123456789";
const char* const PARCEIRO = "parceiro-da-empresa-0123456789";
const char* const CHAVE_PROTECAO = "000102030405060708090a0b0c0d0e0f";
const char* const ACOES[] = {"EIO", "ENOSPC", "EDQUOT", "morte"};

// What the runs of one kind of call left broken, summed.
struct Balanco {
    // entregues: what reached the service (or the device); a clean run
    // must deliver something.
    int entregues = 0;
    // Events and exports sent again after their process was killed past
    // their answer: counted, as the kill campaigns count them.
    int eventosDeNovo = 0;
    int casos = 0, semRegistro = 0, numerosDuplos = 0, duplicadas = 0, naoRelatados = 0, pendentesPerdidos = 0,
        respostasSemEnvio = 0, emVoo = 0;
    int falhas() const {
        return semRegistro + numerosDuplos + duplicadas + naoRelatados + pendentesPerdidos + respostasSemEnvio + emVoo;
    }
    std::string menos(const Balanco& antes) const {
        return "sem registro " + std::to_string(semRegistro - antes.semRegistro) + ", duplos " +
               std::to_string(numerosDuplos - antes.numerosDuplos) + ", envios duplicados " +
               std::to_string(duplicadas - antes.duplicadas) + ", nao relatados " +
               std::to_string(naoRelatados - antes.naoRelatados) + ", pendentes perdidos " +
               std::to_string(pendentesPerdidos - antes.pendentesPerdidos) + ", respostas sem envio " +
               std::to_string(respostasSemEnvio - antes.respostasSemEnvio) + ", em voo " +
               std::to_string(emVoo - antes.emVoo);
    }
};

// A road: roda(falha) runs it with that call failing ("" for none) and
// settles, giving the disk calls the faulted process made ("" when it was
// killed); confere adds to b what the last run left broken and says it
// ("" when it held).
struct Estrada {
    std::string nome;
    std::function<std::string(const std::string&)> roda;
    std::function<std::string(Balanco&)> confere;
};

// Failures the sample always runs, by road: each once sent a document
// again, left a number without a record or an outcome untold.
const std::map<std::string, std::set<std::string>> FALHAS_FIXAS = {
    {"DE individual em contingencia", {"escrita:1:EIO"}},
    {"DE e cancelamento no reenvio", {"remocao:3:EIO"}},
    {"SAT no reenvio", {"remocao:2:EIO"}},
    // remocao:4:morte: killed once its stored RPS's file went, before the
    // reply: the NFS-e the service issued must still be told.
    {"NFS-e no reenvio", {"remocao:2:EIO", "remocao:4:morte", "sincronia:1:morte", "remocao:3:EIO"}},
};

// Every call of each kind in turn (KOVRENA_TESTE_DISCO_TODAS), else one
// call of two kinds (which two turns with the road), turning over the calls
// and the actions from run to run, and the road's fixed failures.
void varre(const Estrada& e) {
    const char* soEstrada = getenv("KOVRENA_TESTE_DISCO_ESTRADA");
    // "=name": that road alone.
    if (soEstrada && (soEstrada[0] == '=' ? e.nome != soEstrada + 1 : e.nome.find(soEstrada) == std::string::npos))
        GTEST_SKIP() << "estrada " << e.nome;
    const char* todas = getenv("KOVRENA_TESTE_DISCO_TODAS");
    const bool varredura = todas && atoi(todas) > 0;
    // One call alone ("criacao:6:ENOSPC"), to see what it breaks.
    const char* soFalha = getenv("KOVRENA_TESTE_DISCO_FALHA");
    // A run on a disk that works: the calls of each kind, and the road holds.
    const std::string contado = e.roda("");
    std::map<std::string, long> chamadas;
    long feitas = 0;
    {
        std::istringstream in(contado);
        std::string tipo;
        long n;
        while (in >> tipo >> n)
            if (chamadaDiscoPorNome(tipo) >= 0) feitas += chamadas[tipo] = n;
    }
    ASSERT_GT(feitas, 0) << contado;
    Balanco limpo;
    ASSERT_EQ(e.confere(limpo), "");
    ASSERT_GT(limpo.entregues, 0) << e.nome;
    int amostra = 0;
    size_t vez = 0;
    for (char c : e.nome) vez += (unsigned char)c;
    std::vector<int> feitos;
    for (int tipo = 0; tipo < DISCO_TIPOS; tipo++)
        if (chamadas[nomeChamadaDisco(tipo)] > 0) feitos.push_back(tipo);
    const std::set<int> amostrados = {feitos[vez % feitos.size()], feitos[(vez + 1) % feitos.size()]};
    const auto fixas = FALHAS_FIXAS.find(e.nome);
    auto fixa = [&](const std::string& falha) { return fixas != FALHAS_FIXAS.end() && fixas->second.count(falha) > 0; };
    for (int tipo = 0; tipo < DISCO_TIPOS; tipo++) {
        const std::string nome = nomeChamadaDisco(tipo);
        const long total = chamadas[nome];
        if (total == 0) continue;
        Balanco b;
        int disparadas = 0;
        for (long n = 1; n <= total; n++)
            for (int a = 0; a < 4; a++) {
                const std::string falha = nome + ":" + std::to_string(n) + ":" + ACOES[a];
                if (soFalha ? falha != soFalha
                            : !varredura && !fixa(falha) &&
                                  (!amostrados.count(tipo) || n != 1 + (amostra * 7) % total || a != amostra % 4))
                    continue;
                const std::string c = e.roda(falha);
                disparadas += c.find("disparou 1") != std::string::npos || (a == 3 && c.empty()) ? 1 : 0;
                const std::string quebra = e.confere(b);
                EXPECT_EQ(quebra, "") << falha;
            }
        amostra++;
        if (b.casos == 0) continue;
        printf("[ disco %s %s ] %ld chamadas, %d falhas (%d alcancadas), %d sem registro, %d numeros duplos, "
               "%d envios duplicados, %d autorizados nao relatados, %d pendentes apagados sem entrega, "
               "%d respostas autorizadas sem envio, %d com registro em voo; %d enviados de novo apos morte\n",
               e.nome.c_str(), nome.c_str(), total, b.casos, disparadas, b.semRegistro, b.numerosDuplos, b.duplicadas,
               b.naoRelatados, b.pendentesPerdidos, b.respostasSemEnvio, b.emVoo, b.eventosDeNovo);
        fflush(stdout);
    }
}

class VarreduraDisco : public TesteServico {
protected:
    void SetUp() override {
        TesteServico::SetUp();
        setenv("KOVRENA_CHAVE_PROTECAO", CHAVE_PROTECAO, 1);
        seguranca_esquece_segredos();
        esqueceEmpresas();
        servico.reset(new standin::ServicoNuvem(raiz));
        ASSERT_TRUE(servico->ativo()) << servico->erro();
    }
    void TearDown() override {
        TesteServico::TearDown();
        EnviaHTTPNew::setArquivoCAPadrao(nullptr);
        esqueceEmpresas();
        servico.reset();
        unsetenv("KOVRENA_CHAVE_PROTECAO");
        seguranca_esquece_segredos();
    }
    void define(const std::string& chave, const std::string& valor) {
        ASSERT_EQ(1, KovrenaFramework_Configura(chave.c_str(), valor.c_str())) << chave;
    }
    // The Paraguayan company, its code tables and the stand-in as its service.
    void paraguai() {
        servico->empresa(CADASTRO, ACESSO_PY, PARCEIRO_PY);
        requisicao_de::escreveTabelas(base,
                                      [this](const std::string& c, const std::string& t) { escreverArquivo(c, t); });
        std::string pasta = base;
        ASSERT_EQ(1, KovrenaFramework_ConfiguraDiretorio(&pasta[0]));
        apontaServicoPY(servico->url(), servico->arquivoCA());
        std::string ruc = RUC, ci = INTEGRACAO, acesso = ACESSO_PY, parceiro = PARCEIRO_PY;
        ASSERT_EQ(1, KovrenaFramework_ConfigurarKovrena(&ruc[0], &ci[0], &acesso[0], &parceiro[0]));
        completaEmpresaPY(CADASTRO, ATIVIDADES_PY);
    }
    // The Brazilian company, up to date, the stand-in as its service.
    void brasil() {
        servico->empresa(CNPJ, ACESSO, PARCEIRO);
        define("AMBIENTE", "2");
        define("WS_ARQUIVO_CA", servico->arquivoCA());
        define("URLExecute", servico->url() + "/arecepcao.aspx");
        define("URLConsulta", servico->url() + "/aconsultadocumentos.aspx");
        define("GET_TOKEN_KOVRENA", servico->url() + "/oauth2/framework/auth");
        define("URLImport", servico->url() + "/aimportacao.aspx");
        define("TIPO_CONTINGENCIA", "1");
        std::string cnpj = CNPJ, acesso = ACESSO, parceiro = PARCEIRO;
        ASSERT_EQ(1, KovrenaFramework_ConfiguraKovrena(&cnpj[0], &acesso[0], &parceiro[0]));
        ConfigEmpresaDB db;
        ASSERT_TRUE(db.Inicializa());
        Empresa* e = db.BuscaEmpresa(CNPJ, 2);
        if (!e) {
            ASSERT_TRUE(db.InsereEmpresa(2, CNPJ, CNPJ, "", "", ACESSO, PARCEIRO));
            e = db.BuscaEmpresa(CNPJ, 2);
        }
        ASSERT_NE(e, nullptr);
        habilitaEmpresaBR(CNPJ);
        consultasEmDia(CNPJ, 2);
    }
    // Pending stores (the application's and the base directory's) and the
    // ledger gone: each run starts from nothing.
    void limpa() {
        removeRecursivo(app + "DocPendentes");
        removeRecursivo(expandePendentes("$BASEDIR/DocPendentes"));
        for (const char* s : {"", "-wal", "-shm", "-journal"}) unlink((app + "ControleSequencial.db" + s).c_str());
        for (const std::string* f : {&hospedeiro, &reenvio, &contagem}) unlink(f->c_str());
    }
    // Every file kept in the pending stores, concatenated.
    std::string locais() {
        return teste_nfe::executa("find '" + app + "DocPendentes' '" + expandePendentes("$BASEDIR/DocPendentes") +
                                  "' -type f -exec cat {} + 2>/dev/null");
    }
    // A host process's emission (papel "emite") or a resend pass
    // ("reenvia"), with that call of the disk failing ("" none): the calls
    // it counted ("" when it was killed).
    std::string rodaFalhando(const std::string& papel, const std::string& entrada, const std::string& falha,
                             const std::vector<std::string>& variaveis) {
        std::vector<std::string> v = variaveis;
        v.push_back("KOVRENA_AUXILIAR_CONTAGEM=" + contagem);
        if (!falha.empty()) v.push_back("KOVRENA_AUXILIAR_DISCO=" + falha);
        unlink(contagem.c_str());
        if (papel == "emite") rodaAteOFim({KOVRENA_AUXILIAR_PENDENTES, "emite", app, entrada, "1", hospedeiro}, v);
        else rodaAteOFim({KOVRENA_AUXILIAR_PENDENTES, "reenvia", app, reenvio}, v);
        return lerArquivo(contagem);
    }
    // Two resend passes of processes of their own settle what was left.
    void assenta(const std::vector<std::string>& variaveis) {
        for (int i = 0; i < 2; i++) rodaAteOFim({KOVRENA_AUXILIAR_PENDENTES, "reenvia", app, reenvio}, variaveis);
    }
    // One emission by a host process (the fault in it), then the
    // settlement: what the faulted process counted.
    std::string emiteEAssenta(const std::string& entrada, const std::string& falha,
                              const std::vector<std::string>& variaveis) {
        const std::string contado = rodaFalhando("emite", entrada, falha, variaveis);
        assenta(variaveis);
        return contado;
    }
    // How a road runs: online; with the address under chave closed (the
    // service down for it) while the host emits, the fault in that emission;
    // or the same emission left alone and the fault in the first resend.
    // The settlement runs with the address open again.
    enum Modo { ONLINE, CONTINGENCIA, REENVIO };
    std::string rodaModo(Modo modo, const std::string& chave, const std::string& aberta, const std::string& entrada,
                         const std::string& falha, const std::vector<std::string>& variaveis) {
        if (modo == ONLINE) return emiteEAssenta(entrada, falha, variaveis);
        define(chave, "https://127.0.0.1:1" + aberta.substr(aberta.find('/', strlen("https://"))));
        finalizaGerenciamentoDocumentos();
        const std::string contado = rodaFalhando("emite", entrada, modo == CONTINGENCIA ? falha : "", variaveis);
        define(chave, aberta);
        finalizaGerenciamentoDocumentos();
        if (modo == CONTINGENCIA) {
            assenta(variaveis);
            return contado;
        }
        const std::string doReenvio = rodaFalhando("reenvia", entrada, falha, variaveis);
        assenta(variaveis);
        return doReenvio;
    }
    std::string hospedeiro, reenvio, contagem;
    std::unique_ptr<standin::ServicoNuvem> servico;

    // The Paraguayan roads: one DE (numbered by the library), a batch of
    // two (numbered by the host), a DE and its cancellation (the events
    // address the one closed).
    void estradaPY(const std::string& nome, bool lote, bool cancela, Modo modo);
    // An RPS, online or with the service address closed.
    void estradaNFSe(const std::string& nome, Modo modo);
    // A SAT sale and its cancellation; the export address the one closed.
    void estradaSAT(const std::string& nome, Modo modo);
};

// The number of a DE in its CDC, and its series (establishment, dispatch
// point) with it.
long numeroDoCDC(const std::string& cdc) { return cdc.size() == 44 ? atol(cdc.substr(17, 7).c_str()) : 0; }
std::string serieENumero(const std::string& cdc) { return cdc.size() == 44 ? cdc.substr(11, 13) : cdc; }

void VarreduraDisco::estradaPY(const std::string& nome, bool lote, bool cancela, Modo modo) {
    hospedeiro = raiz + "hospedeiro.txt";
    reenvio = raiz + "reenvio.txt";
    contagem = raiz + "contagem.txt";
    ASSERT_NO_FATAL_FAILURE(paraguai());
    servico->processaDE(true);
    // Cancellations, and the voiding of numbers left without a document.
    servico->processaEventos(true);
    const std::string entrada = raiz + "entrada.json", contador = raiz + "contador", evento = raiz + "cancela.json";
    std::vector<std::string> variaveis;
    // The address a contingency road closes.
    const std::string chave = cancela ? "URLEvento" : lote ? "URLEmision" : "URLEmisionFW";
    const std::string aberta =
        servico->url() + (cancela ? "/aeventos.aspx" : lote ? "/aemision.aspx" : "/aemisionfw.aspx");
    if (lote) {
        define("URLEmision", aberta);
        json l = json::array();
        for (const char* ponto : {"001", "002"}) {
            json de = requisicao_de::fatura()["EnvioPY"];
            de["IdDocumento"]["CodPuntoExpedicion"] = ponto;
            de["IdDocumento"]["NumDocumento"] = "@N7@";
            de["IdDocumento"]["DescCDC"] = "01800695631001" + std::string(ponto) + "@N7@" + std::string(20, '1');
            l.push_back(de);
        }
        escreverArquivo(entrada, l.dump());
        // The host's numbers run on over the runs: the stand-in never sees
        // a CDC of an earlier run again.
        escreverArquivo(contador, "0");
        variaveis.push_back("KOVRENA_AUXILIAR_CONTADOR=" + contador);
    }
    if (cancela) {
        escreverArquivo(evento,
                        "{\"CodTipoEvento\":1,\"NumVersion\":150,\"DatosEventoEspecifico\":{\"EventoCancelacion\":"
                        "{\"NumCDC\":\"@CHAVE@\",\"DescMotivoCancelacion\":\"Venta anulada.\"}}}");
        variaveis.push_back("KOVRENA_AUXILIAR_CANCELA=" + evento);
    }
    finalizaGerenciamentoDocumentos();
    size_t desdeCDC = 0, desdeJSON = 0;
    int rodada = 0;
    bool morreu = false;
    Estrada e;
    e.nome = nome;
    e.roda = [&](const std::string& falha) {
        limpa();
        if (!lote) {
            // Each run numbers a dispatch point of its own from 1: the
            // stand-in, asked by number, never answers with an earlier run's DE.
            json de = requisicao_de::fatura();
            char ponto[8];
            snprintf(ponto, sizeof ponto, "%03d", 1 + rodada++ % 999);
            de["EnvioPY"]["IdDocumento"]["CodPuntoExpedicion"] = ponto;
            escreverArquivo(entrada, de.dump());
        }
        desdeCDC = servico->cdcsRecebidos().size();
        desdeJSON = servico->enviosJSON().size();
        morreu = falha.find(":morte") != std::string::npos;
        return rodaModo(modo, chave, aberta, entrada, falha, variaveis);
    };
    e.confere = [&](Balanco& b) {
        const Balanco antes = b;
        b.casos++;
        std::map<std::string, int> recebidos, cancelamentos;
        std::map<std::string, std::set<std::string>> cdcsDoNumero;   // series and number -> CDCs
        std::set<long> conhecidos;
        const std::vector<std::string> cdcs = servico->cdcsRecebidos();
        for (size_t i = desdeCDC; i < cdcs.size(); i++) {
            recebidos[cdcs[i]]++;
            cdcsDoNumero[serieENumero(cdcs[i])].insert(cdcs[i]);
            conhecidos.insert(numeroDoCDC(cdcs[i]));
        }
        b.entregues += (int)recebidos.size();
        std::set<long> inutilizados;
        const std::vector<standin::EnvioJSON> envios = servico->enviosJSON();
        for (size_t i = desdeJSON; i < envios.size(); i++) {
            json c = json::parse(envios[i].corpo, nullptr, false);
            if (envios[i].caminho != "/aeventos.aspx" || c.is_discarded()) continue;
            if (!c.is_array()) c = json::array({c});
            for (const json& d : c) {
                const json& dados = d.value("DatosEventoEspecifico", json::object());
                if (d.value("CodTipoEvento", 0) == 1 && dados.contains("EventoCancelacion"))
                    cancelamentos[dados["EventoCancelacion"].value("NumCDC", "")]++;
                if (d.value("CodTipoEvento", 0) == 2 && dados.contains("EventoInutilizacion"))
                    inutilizados.insert(dados["EventoInutilizacion"].value("NumDocumentoInicial", 0L));
            }
        }
        const std::string guardado = locais();
        std::set<long> guardados;
        for (const char* marca : {"\"NumDocumento\":\"", "\"NumDocumentoInicial\":"})
            for (size_t p = guardado.find(marca); p != std::string::npos; p = guardado.find(marca, p + 1))
                guardados.insert(atol(guardado.c_str() + p + strlen(marca)));
        const std::string marcaCDC = "\"DescCDC\":\"";
        for (size_t p = guardado.find(marcaCDC); p != std::string::npos; p = guardado.find(marcaCDC, p + 1)) {
            const std::string cdc = guardado.substr(p + marcaCDC.size(), 44);
            if (cdc.find_first_not_of("0123456789") == std::string::npos) cdcsDoNumero[serieENumero(cdc)].insert(cdc);
        }
        // The library numbers a DE alone; a batch is numbered by its host.
        if (!lote) {
            const long ultimo = atol(teste_nfe::executa("sqlite3 '" + app +
                                                        "ControleSequencial.db' \"select max(NUMERO) from SEQUENCIAL2 "
                                                        "where CHAVE like '%80069563%'\" 2>/dev/null")
                                         .c_str());
            for (long n = 1; n <= ultimo; n++)
                if (!conhecidos.count(n) && !inutilizados.count(n) && !guardados.count(n)) b.semRegistro++;
        }
        for (const auto& n : cdcsDoNumero) {
            bool enviado = false;
            for (const std::string& c : n.second) enviado = enviado || recebidos.count(c);
            b.numerosDuplos +=
                (int)n.second.size() - 1 + (inutilizados.count(atol(n.first.substr(6).c_str())) && enviado ? 1 : 0);
        }
        for (const auto& r : recebidos) b.duplicadas += r.second - 1;
        // The service has no query for an event: one whose answer died
        // with its process goes again once (as the kill campaign counts it),
        // never after an error the process lived through.
        for (const auto& c : cancelamentos) (morreu ? b.eventosDeNovo : b.duplicadas) += c.second - 1;
        const std::string doHospedeiro = lerArquivo(hospedeiro);
        const std::string respostas = doHospedeiro + lerArquivo(reenvio) + guardado;
        for (const auto& r : recebidos)
            if (respostas.find(r.first) == std::string::npos) b.naoRelatados++;
        std::istringstream linhas(doHospedeiro);
        for (std::string linha; std::getline(linhas, linha);) {
            if (!json::accept(linha)) continue;
            for (const json& item : json::parse(linha).value("ListadoDocumentos", json::array())) {
                const json retornos = item.value("RetornosKovrena", json::array());
                const std::string codigo = retornos.empty() ? "" : retornos[0].value("CodRetorno", "");
                const std::string cdc = item.value("NumCDC", "");
                // Kept to be sent: it reached the service, or it is still kept.
                if (codigo == "108" && !cdc.empty() && !recebidos.count(cdc) && guardado.find(cdc) == std::string::npos)
                    b.pendentesPerdidos++;
                if (codigo == "0260" && !cdc.empty() && !recebidos.count(cdc)) b.respostasSemEnvio++;
                // An event told registered that never reached the service.
                if (codigo == "0600" && cancelamentos.empty()) b.respostasSemEnvio++;
                // The cancellation told kept (it names the DE it cancels).
                if (cancela && codigo == "108" && recebidos.count(cdc) && cancelamentos.empty() &&
                    guardado.find("EventoCancelacion") == std::string::npos)
                    b.pendentesPerdidos++;
            }
        }
        b.emVoo += linhasEmVoo().empty() ? 0 : 1;
        if (b.falhas() == antes.falhas()) return std::string();
        return b.menos(antes) + "; respostas ao hospedeiro: " + doHospedeiro + "; em voo: " + linhasEmVoo();
    };
    varre(e);
}

}  // namespace

TEST_F(VarreduraDisco, DEIndividual) { estradaPY("DE individual", false, false, ONLINE); }
TEST_F(VarreduraDisco, DEIndividualEmContingencia) {
    estradaPY("DE individual em contingencia", false, false, CONTINGENCIA);
}
TEST_F(VarreduraDisco, DEIndividualNoReenvio) { estradaPY("DE individual no reenvio", false, false, REENVIO); }
TEST_F(VarreduraDisco, LoteDeDE) { estradaPY("lote de DE", true, false, ONLINE); }
TEST_F(VarreduraDisco, LoteDeDEEmContingencia) { estradaPY("lote de DE em contingencia", true, false, CONTINGENCIA); }
TEST_F(VarreduraDisco, LoteDeDENoReenvio) { estradaPY("lote de DE no reenvio", true, false, REENVIO); }
TEST_F(VarreduraDisco, DEECancelamento) { estradaPY("DE e cancelamento", false, true, ONLINE); }
TEST_F(VarreduraDisco, CancelamentoEmContingencia) {
    estradaPY("DE e cancelamento em contingencia", false, true, CONTINGENCIA);
}
TEST_F(VarreduraDisco, CancelamentoNoReenvio) { estradaPY("DE e cancelamento no reenvio", false, true, REENVIO); }

// A CF-e sale on the SAT stand-in and its cancellation, the coupons then
// exported to the cloud by the resend (the fault in the sale's process, or
// in the first resend). Counted at the device (it keeps its sessions in a
// folder of its own): no sale nor cancellation made twice, every coupon it
// made known (a reply to the host, the cloud, the store), no coupon
// exported twice, no sale record left of unknown outcome.
void VarreduraDisco::estradaSAT(const std::string& nome, Modo modo) {
    hospedeiro = raiz + "hospedeiro.txt";
    reenvio = raiz + "reenvio.txt";
    contagem = raiz + "contagem.txt";
    ASSERT_NO_FATAL_FAILURE(brasil());
    {
        ConfigEmpresaDB db;
        ASSERT_TRUE(db.Inicializa());
        Empresa* e = db.BuscaEmpresa(CNPJ, 2);
        ASSERT_NE(e, nullptr);
        snprintf(e->SAT_CODATIVACAO, sizeof e->SAT_CODATIVACAO, "%s", teste_dispositivo::CODIGO_SAT);
        ASSERT_TRUE(db.AtualizaDadosSAT(e));
    }
    define("DLLSAT", standin::caminhoSAT());
    const std::string dispositivo = raiz + "dispositivo", entrada = raiz + "venda.xml", cancela = raiz + "cancela.xml";
    escreverArquivo(entrada, teste_dispositivo::cfeVenda(CNPJ));
    escreverArquivo(cancela, std::string("<EnvioEvento><ModeloDocumento>CFe</ModeloDocumento><Evento>"
                                         "<NtfCnpjEmissor>") +
                                 CNPJ + "</NtfCnpjEmissor><tpAmb>2</tpAmb><ChaAcesso>@CHAVE@</ChaAcesso></Evento>"
                                 "</EnvioEvento>");
    const std::vector<std::string> variaveis{"KOVRENA_DISPOSITIVO_PASTA=" + dispositivo,
                                             "KOVRENA_AUXILIAR_CANCELA=" + cancela};
    finalizaGerenciamentoDocumentos();
    size_t desde = 0;
    Estrada e;
    bool morreu = false;
    e.nome = nome;
    e.roda = [&](const std::string& falha) {
        limpa();
        removeRecursivo(dispositivo);
        mkdir(dispositivo.c_str(), 0700);
        desde = servico->enviosSoap().size();
        morreu = falha.find(":morte") != std::string::npos;
        return rodaModo(modo, "URLImport", servico->url() + "/aimportacao.aspx", entrada, falha, variaveis);
    };
    e.confere = [&](Balanco& b) {
        const Balanco antes = b;
        b.casos++;
        // What the device did: each session it used, its answer and the
        // call's data.
        std::map<std::string, int> vendas, cancelamentos;
        std::vector<std::string> chaves;
        std::istringstream nomes(teste_nfe::executa("ls '" + dispositivo + "'"));
        for (std::string nome; std::getline(nomes, nome);) {
            const std::string t = lerArquivo(dispositivo + "/" + nome);
            const bool emitido = t.find("|06000|") != std::string::npos;
            if (!emitido && t.find("|07000|") == std::string::npos) continue;
            const size_t k = t.find("|CFe");
            if (k == std::string::npos) continue;
            chaves.push_back(t.substr(k + 4, 44));
            // One sale and one cancellation a run.
            (emitido ? vendas : cancelamentos)[emitido ? "venda" : "cancelamento"]++;
        }
        b.entregues += (int)vendas.size();
        for (const auto* mapa : {&vendas, &cancelamentos})
            for (const auto& c : *mapa) b.duplicadas += c.second - 1;
        const std::string doHospedeiro = lerArquivo(hospedeiro);
        std::string conhecidos = doHospedeiro + lerArquivo(reenvio) + locais();
        const std::vector<standin::EnvioSoap> envios = servico->enviosSoap();
        for (size_t i = desde; i < envios.size(); i++) conhecidos += envios[i].documento;
        // A pass killed after the cloud took a coupon, before its stored
        // copy went, exports it again (the cloud keeps one): counted apart.
        for (const std::string& c : chaves) {
            int exportado = 0;
            for (size_t i = desde; i < envios.size(); i++) exportado += envios[i].documento.find(c) != std::string::npos;
            if (exportado > 1) (morreu ? b.eventosDeNovo : b.duplicadas) += exportado - 1;
        }
        // A coupon the device made that nobody knows: a session without a
        // record.
        for (const std::string& c : chaves) b.semRegistro += conhecidos.find(c) == std::string::npos;
        // A reply that says issued names a coupon the device made.
        const size_t p = doHospedeiro.find("Emitido com sucesso");
        if (p != std::string::npos && vendas.empty()) b.respostasSemEnvio++;
        std::vector<LinhaLivro> linhas;
        if (!livroListaTipo(LIVRO_CFE, &linhas)) b.emVoo++;
        for (const LinhaLivro& l : linhas) b.emVoo += l.estado != LIVRO_RESOLVIDO;
        b.emVoo += linhasEmVoo().empty() ? 0 : 1;
        if (b.falhas() == antes.falhas()) return std::string();
        return b.menos(antes) + "; respostas ao hospedeiro: " + doHospedeiro + "; em voo: " + linhasEmVoo();
    };
    varre(e);
}

// An RPS numbered by its host, to a service that issues its NFS-e. Counted
// at the service by RPS number: none received twice, every NFS-e it issued
// told (the host's reply, a resend's, the outbox), every RPS the host was
// told is of unknown outcome reached it, every NFS-e a host reply names was
// issued, no record left in flight.
void VarreduraDisco::estradaNFSe(const std::string& nome, Modo modo) {
    hospedeiro = raiz + "hospedeiro.txt";
    reenvio = raiz + "reenvio.txt";
    contagem = raiz + "contagem.txt";
    ASSERT_NO_FATAL_FAILURE(brasil());
    std::mutex m;
    std::map<long, int> envios;   // RPS number -> requests that reached the service
    standin::ServicoNuvem* nuvem = servico.get();
    servico->manipulaSoap([&, nuvem](const standin::EnvioSoap& e) {
        std::vector<standin::EnvioSoap> anteriores = nuvem->enviosSoap();
        std::lock_guard<std::mutex> t(m);
        if (standin::ehRPS(e)) envios[atol(e.documento.c_str() + e.documento.find("<RPSNumero>") + 11)]++;
        return standin::respostaNFSe(e, anteriores);
    });
    const std::string entrada = raiz + "rps.xml", contador = raiz + "contador_rps";
    escreverArquivo(entrada, "<Envio><ModeloDocumento>NFSe</ModeloDocumento><Versao>1.00</Versao><RPS><RPSNumero>@N@"
                             "</RPSNumero><RPSSerie>7</RPSSerie><RPSTipo>1</RPSTipo><dEmis>2020-01-01T10:00:00</dEmis>"
                             "<tpAmb>2</tpAmb><Prestador><CNPJ_prest>" + std::string(CNPJ) +
                             "</CNPJ_prest></Prestador><Servico><cMunIncidencia>3550308</cMunIncidencia></Servico>"
                             "</RPS></Envio>");
    // The host's numbers run on over the runs: the service never sees an
    // RPS of an earlier run again.
    escreverArquivo(contador, "0");
    const std::vector<std::string> variaveis{"KOVRENA_AUXILIAR_CONTADOR=" + contador};
    finalizaGerenciamentoDocumentos();
    Estrada e;
    e.nome = nome;
    e.roda = [&](const std::string& falha) {
        limpa();
        {
            std::lock_guard<std::mutex> t(m);
            envios.clear();
        }
        servico->limpaEnviosSoap();
        return rodaModo(modo, "URLExecute", servico->url() + "/arecepcao.aspx", entrada, falha, variaveis);
    };
    e.confere = [&](Balanco& b) {
        const Balanco antes = b;
        b.casos++;
        std::map<long, int> recebidos;
        {
            std::lock_guard<std::mutex> t(m);
            recebidos = envios;
        }
        b.entregues += (int)recebidos.size();
        const std::string doHospedeiro = lerArquivo(hospedeiro), guardado = locais();
        const std::string relatos = doHospedeiro + lerArquivo(reenvio) + guardado;
        // An NFS-e is known by its verification code, plain or escaped.
        auto citado = [](const std::string& texto, long n) {
            const std::string cv = "CV" + std::to_string(n);
            return texto.find(cv + "<") != std::string::npos || texto.find(cv + "&lt;") != std::string::npos;
        };
        for (const auto& r : recebidos) {
            b.duplicadas += r.second - 1;
            if (!citado(relatos, r.first)) b.naoRelatados++;
        }
        const long ultimo = atol(lerArquivo(contador).c_str());
        std::istringstream linhas(doHospedeiro);
        for (std::string linha; std::getline(linhas, linha);) {
            // Told unknown: it must have reached the service since.
            const bool guardadoNoHospedeiro = linha.find("Situação do RPS desconhecida") != std::string::npos ||
                                              linha.find("&lt;SitCodigo&gt;108&lt;") != std::string::npos ||
                                              linha.find("<SitCodigo>108<") != std::string::npos;
            if (guardadoNoHospedeiro && !recebidos.count(ultimo) && guardado.find("<RPSNumero>") == std::string::npos)
                b.pendentesPerdidos++;
            if (citado(linha, ultimo) && !recebidos.count(ultimo)) b.respostasSemEnvio++;
        }
        b.emVoo += linhasEmVoo().empty() ? 0 : 1;
        if (b.falhas() == antes.falhas()) return std::string();
        return b.menos(antes) + "; respostas ao hospedeiro: " + doHospedeiro + "; em voo: " + linhasEmVoo();
    };
    varre(e);
}

TEST_F(VarreduraDisco, NFSe) { estradaNFSe("NFS-e", ONLINE); }
TEST_F(VarreduraDisco, NFSeEmContingencia) { estradaNFSe("NFS-e em contingencia", CONTINGENCIA); }
TEST_F(VarreduraDisco, NFSeNoReenvio) { estradaNFSe("NFS-e no reenvio", REENVIO); }
TEST_F(VarreduraDisco, SAT) { estradaSAT("SAT", ONLINE); }
TEST_F(VarreduraDisco, SATNoReenvio) { estradaSAT("SAT no reenvio", REENVIO); }
