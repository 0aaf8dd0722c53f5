#include "service/gerenciamento.h"

#include <errno.h>
#include <locale.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "config/alertas.h"
#include "config/chaves_configuracao.h"
#include "config/config_empresa.h"
#include "config/controle_contingencia.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "config/parametro_configuracao_db.h"
#include "config/proxy_config.h"
#include "config/registro_consultas.h"
#include "foundation/ambiente.h"
#include "foundation/apos_fork.h"
#include "foundation/arquivos.h"
#include "foundation/criptografia.h"
#include "foundation/digitos.h"
#include "foundation/espera_externa.h"
#include "foundation/falhas.h"
#include "foundation/fila.h"
#include "foundation/log.h"
#include "foundation/mascara.h"
#include "foundation/texto.h"
#include "foundation/threads.h"
#include "ledger/caixa_saida.h"
#include "ledger/controle_sequencial_db.h"
#include "ledger/doc_pendentes_erro.h"
#include "ledger/gravacao_pendente.h"
#include "ledger/livro_numeros.h"
#include "ledger/processo.h"
#include "service/barreira.h"
#include "service/gerente_documentos.h"
#include "service/registro_envio.h"
#include "service/servidor_generico.h"
#include "transmission/envia_http_new.h"

std::atomic<int> gerenciamentoIniciado{0};
unsigned long thGerencia = 0;
ControleContingencia* contextoControleContingencia = nullptr;

namespace {
// The window a shutdown let go of; the manager may still point at it until
// the next start-up hands over the new one.
ControleContingencia* contingenciaAnterior = nullptr;
}  // namespace

namespace {

// Start-up and shutdown never overlap: every exported call starts the library,
// and two hosts' threads must not both build the windows and threads. Shutdown
// runs inside a start-up that finds the database unwritable, hence recursive.
std::recursive_mutex mutexInicio;
[[maybe_unused]] const bool mutexInicioRefeitoNoFilho = recriaSempreNoFilho(mutexInicio);

// Set while the housekeeping thread runs; shutdown's grace ends when it ends.
std::atomic<bool> threadGerenciaRodando{false};
// A forked child stays started, without the housekeeping thread: the
// parent's resends the same folders, and a shutdown there waits for nothing.
[[maybe_unused]] RegistroFork* gerenciaNoFilho = new RegistroFork([] { threadGerenciaRodando.store(false); });

// Shutdown keeps the directory texts in place (threads still running may be
// expanding paths with them) and only marks them to be derived again.
std::atomic<bool> diretoriosARefazer{false};

const char* const ARQUIVO_JAR = "IniciarCalculadoraDeTributosSobreConsumo.jar";

std::string stringFormato(const char* formato, ...) __attribute__((format(printf, 1, 2)));
std::string stringFormato(const char* formato, ...) {
    va_list ap;
    va_start(ap, formato);
    va_list ap2;
    va_copy(ap2, ap);
    int n = vsnprintf(nullptr, 0, formato, ap);
    va_end(ap);
    std::string r;
    if (n > 0) {
        r.resize((size_t)n + 1);
        vsnprintf(&r[0], r.size(), formato, ap2);
        r.resize((size_t)n);
    }
    va_end(ap2);
    return r;
}

std::string textoOuVazio(const char* s) {
    return s ? s : "";
}

// Sleeps one housekeeping tick, in slices, so that a shutdown or an unload
// never waits a whole second for the thread.
void dormeUmTick() {
    for (int i = 0; i < 10 && gerenciamentoIniciado.load(); i++) dormeMS(100);
}

// The log gave way on a disk short of free space: the operator is told,
// with the folder that grows with every sale and is the host's to prune.
void avisaEspacoBaixo(const char* pasta, unsigned long long minimo) {
    alertaGlobal.insere(0,
                        "Espaco livre em %s abaixo de %llu MB: o log apagou seus arquivos mais antigos e, sem espaco, "
                        "para de gravar; libere espaco (recibos/ recebe um ou dois PDFs por venda e cabe ao host "
                        "apaga-los)",
                        pasta ? pasta : "", minimo >> 20);
}

// The local day (yyyymmdd) of now, and the one the folders were last
// tidied on.
long diaLocal() {
    const time_t agora = agoraSegundos();
    struct tm t;
    if (!localtime_r(&agora, &t)) return 0;
    return (t.tm_year + 1900) * 10000L + (t.tm_mon + 1) * 100L + t.tm_mday;
}
std::atomic<long> diaDaLimpeza{0};

void logaVersao() {
    char* versao = VersaoFrameworkStr();
    Logger.loga(Log::GER, Log::INFO, 0, "##########     Versão %s Linux    ##########", versao ? versao : "");
}

void logaArquivoDB(const char* rotulo, const char* arquivo) {
    std::string caminho = textoOuVazio(diretorio_app_padrao()) + arquivo;
    char* p = imprime_propriedades_arquivo(caminho.c_str());
    Logger.loga(Log::APP, Log::INFO, 0, "%s - %s", rotulo, p ? p : "");
    free(p);
}

// The process that started the housekeeping thread: a forked child has no
// such thread, and joining the parent's would touch memory it never owned.
std::atomic<pid_t> pidThreadGerencia{0};

void paraThreadGerencia() {
    if (thGerencia == 0) return;
    if (pidThreadGerencia.load() == getpid()) FimThread(&thGerencia);
    thGerencia = 0;
}

// Set by the exit handler or the unload, before any thread is stopped.
std::atomic<bool> encerrada{false};

void encerraThreads() {
    // Whatever a service, a device or a printer does, the process ends now:
    // a call stuck on one ends as its deadline would end it.
    abandonaEsperas();
    {
        // A start-up running on another thread finishes first; none follows.
        std::lock_guard<std::recursive_mutex> trava(mutexInicio);
        encerrada.store(true);
        gerenciamentoIniciado.store(0);
    }
    // The command port goes first: its requests use everything the exit
    // handlers are about to tear down. It takes no new client, and a running
    // request ends before the port's threads are joined.
    paraServidorGerenteDocumentos();
    std::lock_guard<std::recursive_mutex> trava(mutexInicio);
    paraThreadGerencia();
    recolheProcessosJava();
    // Every reply given is in hands that are done with the library.
    entregaTodosRegistrosEnvio();
    encerraConexoesHTTP();
}

// Unloading the library runs this before any static object is destroyed.
__attribute__((destructor)) void encerraBiblioteca() {
    encerraThreads();
}

// exit() destroys the objects built on first use before the library's
// destructor runs; a handler registered once they all exist runs before
// their destructors (at dlclose too, after encerraBiblioteca).
void registraEncerramentoNaSaida() {
    static std::atomic<bool> registrado{false};
    if (registrado.exchange(true)) return;
    (void)LoggerGlobal();
    (void)ambienteAtual();
    (void)geralGlobal();
    (void)gerenteGlobal();
    (void)AlertasGlobal();
    // OpenSSL registers its cleanup at its first use, and exit runs handlers
    // in reverse: used first here, it is cleaned up after the threads that
    // draw random numbers and open TLS connections have been stopped. The
    // same holds for the hardware address every cloud request reads, kept
    // in a static built on its first read.
    seguranca_inicia();
    iniciaCurlGlobal();
    free(geral.EnderecoMAC());
    if (atexit(encerraThreads) != 0)
        Logger.loga(Log::APP, Log::ERRO, 0, "iniciaGerenciamentoDocumentos - falha ao registrar o encerramento");
}

}  // namespace

void logLocale() {
    const char* l = setlocale(LC_ALL, nullptr);
    Logger.loga(Log::APP, Log::INFO, 2, "iniciaGerenciamentoDocumentos - Localidade corrente: %s", l ? l : "");
}

void logConfiguracaoDiretorios() {
    const char* app = diretorio_app_padrao();
    const char* base = diretorio_base_padrao();
    Logger.loga(Log::APP, Log::INFO, 2, "diretorio_app_padrao=%s", app ? app : "");
    if (!app || !existe_diretorio(app)) Logger.loga(Log::APP, Log::INFO, 2, "diretorio_app_padrao=[NOT FOUND]");
    Logger.loga(Log::APP, Log::INFO, 2, "diretorio_base_padrao=%s", base ? base : "");
    if (!base || !existe_diretorio(base)) Logger.loga(Log::APP, Log::INFO, 2, "diretorio_base_padrao=[NOT FOUND]");
}

void logPropriedadesArquivosDB() {
    logaArquivoDB("ParametroConfiguracao.db", "ParametroConfiguracao.db");
    logaArquivoDB("ConfigEmpresa.db        ", "ConfigEmpresa.db");
    logaArquivoDB("ControleSequencial.db   ", "ControleSequencial.db");
}

void logRegistrosEmpresasBD() {
    ConfigEmpresaDB db;
    Fila* lista = db.ListaEmpresas();
    int n = Fila::length(lista);
    Logger.loga(Log::APP, Log::INFO, 0, "ConfigEmpresa.db - %d empresa(s)", n);
    for (int i = 0; i < n; i++) {
        Empresa* e = (Empresa*)lista->peek(i);
        if (!e) continue;
        std::string t;
        t += stringFormato("%d-numeroCadastro[%s] ambiente[%d]\n", i + 1, e->NUMERO_CADASTRO, e->AMBIENTE);
        t += stringFormato(" cnpj[%s] UFCodigo[%d] chaveAcesso[%s] chaveParceiro[%s]\n", e->CNPJ, e->UFCODIGO,
                           mascaraParaLog(e->CHAVEACESSSO).c_str(), mascaraParaLog(e->CHAVEPARCEIRO).c_str());
        t += stringFormato(" CertificadoValidade[%s] ImprimirUmaViaContingencia[%d] NTEmVigor[%s]\n",
                           e->CERTIFICADOVALIDADE, e->IMPRIMIRUMAVIACONTINGENCIA, e->NTEMVIGOR);
        t += stringFormato(" ResponsavelTecnico CNPJ[%s] Contato[%s] Email[%s] Fone[%s] IdCSRT[%s] CSRT[%s]\n",
                           e->RESPONSAVELTECNICO_CNPJ, e->RESPONSAVELTECNICO_CONTATO, e->RESPONSAVELTECNICO_EMAIL,
                           e->RESPONSAVELTECNICO_FONE, e->RESPONSAVELTECNICO_IDCSRT,
                           mascaraParaLog(e->RESPONSAVELTECNICO_CSRT).c_str());
        t += stringFormato(" URLQRCode[%s] URLConsChave[%s]\n", e->URLQRCODE, e->URLCONSCHAVE);
        t += stringFormato(" idToken[%d] CSC[%s] CSCNFCe[%s] IdTokenNFCe[%d]\n", e->IDTOKENCSCSEFAZ,
                           mascaraParaLog(e->CSCSEFAZ).c_str(), mascaraParaLog(e->CSCNFCE).c_str(), e->IDTOKENNFCE);
        t += stringFormato(" NFCe ModeloDANFE[%d] FormatoDANFE[%d] ImpAcrescDescItens[%d]\n", e->NFCE_MODELODANFE,
                           e->NFCE_FORMATODANFE, e->NFCE_IMPACRESCDESCITENS);
        t += stringFormato(" NFCe ImprimirCPFDestMascarado[%d] NaoImprimeEnderecoDest[%d]\n", e->NFCE_IMPCPFDESTMASC,
                           e->NFCE_NAOIMPENDERDEST);
        t += stringFormato(" SAT CodAtivacao[%s] SWHouseCNPJ[%s] SWHouseAssinatura[%s]\n",
                           mascaraParaLog(e->SAT_CODATIVACAO).c_str(), e->SAT_SWHOUSECNPJ,
                           mascaraParaLog(e->SAT_SWHOUSEASSINATURA).c_str());
        t += stringFormato(" MFE CodAtivacao[%s] SWHouseCNPJ[%s] SWHouseAssinatura[%s]\n",
                           mascaraParaLog(e->MFE_CODATIVACAO).c_str(), e->MFE_SWHOUSECNPJ,
                           mascaraParaLog(e->MFE_SWHOUSEASSINATURA).c_str());
        t += stringFormato(" dataHoraConsultaCadastro[%s] dataHoraConsultaValidadeCertificado[%s]\n",
                           e->DATAHORACONSULTACADASTRO, e->DATAHORACONSULTAVALIDADECERTIFICADO);
        t += stringFormato(" ruc[%s] codIntegracion[%s] codEstablecimiento[%s] numRucDigitoVerificadorEmisor[%s]\n",
                           e->RUC, e->COD_INTEGRACION, e->COD_ESTABLECIMIENTO, e->NUM_RUC_DV);
        t += stringFormato(" codSistemaFacturacion[%s] husoFech[%s] codTipoRegimenEmisor[%s]\n",
                           e->COD_SISTEMA_FACTURACION, e->HUSO_FECH, e->COD_TIPO_REGIMEN_EMISOR);
        t += stringFormato(" lstActividadesEconomicas[%s]\n", e->LST_ATIVIDADES_ECONOMICAS);
        t += stringFormato(" chPrv[%s]\n", mascaraParaLog(e->PKCS12_PRIV_KEY).c_str());
        t += stringFormato(" dataVigenciaQRv3[%s]\n", e->DATA_VIGENCIA_QRV3);
        t += stringFormato(
            " dataVigenciaRTCGeral[%s] dataVigenciaRTCNFCe[%s] dataVigenciaRTCNFe[%s] dataVigenciaRTCNFSe[%s]\n",
            e->DATA_VIGENCIA_RTCGERAL, e->DATA_VIGENCIA_RTCNFCE, e->DATA_VIGENCIA_RTCNFE, e->DATA_VIGENCIA_RTCNFSE);
        Logger.loga(Log::APP, Log::INFO, 0, "%s", t.c_str());
    }
}

void logRegistrosControleSequencialBD() {
    ControleSequencialDB db;
    Fila* lista = db.ListaTudo();
    int n = Fila::length(lista);
    Logger.loga(Log::APP, Log::INFO, 0, "ControleSequencial.db - %d registros(s)", n);
    for (int i = 0; i < n; i++) {
        const char* r = (const char*)lista->peek(i);
        Logger.loga(Log::APP, Log::INFO, 0, "%d-[%s]", i + 1, r ? r : "");
    }
}

void gravaLogDiagnostico() {
    logLocale();
    logConfiguracaoDiretorios();
    logPropriedadesArquivosDB();
    geral.config.GravaLogParametrosConfiguracao();
    logRegistrosEmpresasBD();
    logRegistrosControleSequencialBD();
    if (seguranca_chave_embutida_em_uso())
        Logger.loga(Log::APP, Log::ERRO, 0,
                    "AVISO - a chave de proteção embutida na biblioteca está em uso: os valores que ela protege se "
                    "abrem com qualquer cópia da biblioteca");
}

bool bibliotecaEncerrada() {
    return encerrada.load();
}

// The databases live in the application directory: when it cannot be made
// or written (a host that is not root), the cause is kept for the replies,
// as no log may be open yet (the host's stderr is its own).
static void verificaDiretorioAplicacao() {
    const char* app = diretorio_app_padrao();
    std::string falha, falhaES;
    int erro = 0;
    if (app && !existe_diretorio(app)) {
        // Made again only to learn why it could not be: the folder's absence
        // alone would blame a missing folder for a read-only file system.
        erro = mkdir(app, 0700) == 0 ? 0 : errno;
        if (erro == 0 && access(app, W_OK | X_OK) != 0) erro = errno;
    } else if (app && access(app, W_OK | X_OK) != 0) {
        erro = errno;
    }
    if (erro != 0) {
        falha = std::string("a pasta da aplicação [") + app + "] não pôde ser criada ou gravada (" +
                causaSistema(erro) + ")";
        falhaES = std::string("la carpeta de la aplicación [") + app + "] no pudo crearse ni escribirse (" +
                  causaSistema(erro, true) + ")";
        Logger.loga(Log::APP, Log::ERRO, 0, "iniciaGerenciamentoDocumentos - %s", falha.c_str());
    }
    defineFalhaDiretorioAplicacao(falha, falhaES);
}

long iniciaGerenciamentoDocumentos(ImprimeDocumento*, Configura*) {
    return iniciaGerenciamentoDocumentosNaBase(nullptr);
}

// basePedida: the base directory a host's ConfiguraDiretorio names, taken
// instead of the stored one, so that the start-up's own lines already go to
// that folder's log and not to the application directory's.
long iniciaGerenciamentoDocumentosNaBase(const char* basePedida) {
    std::unique_lock<std::recursive_mutex> trava(mutexInicio);
    // Past the exit handlers nothing may start threads again.
    if (encerrada.load()) return 0;
    if (gerenciamentoIniciado.load() == 0) {
        // Numbers are written and read with a point. Only the numeric
        // category moves: the host's messages, dates and characters stay its
        // own, and no reply's text depends on them.
        setlocale(LC_NUMERIC, "en_US.UTF-8");

        bool refazer = diretoriosARefazer.exchange(false);
        if (!diretorio_app_padrao() || refazer) {
            configura_diretorio_app_padrao();
            cria_diretorio(diretorio_app_padrao());
            verificaDiretorioAplicacao();
        }

        // Database write test: a write rolled back, so a start that changes
        // nothing does not wait on the disk; "1" is stored once, by the
        // first start.
        Configura& config = geral.config;
        int acesso = config.EscritaPossivel() ? 1 : 0;
        if (acesso == 1 && config.ParametroValorNum("ACESSO_DB") != 1) {
            config.GravaParametro("ACESSO_DB", "1");
            acesso = config.ParametroValorNum("ACESSO_DB");
        }

        if (basePedida && *basePedida) cria_diretorio(basePedida);
        if (basePedida && *basePedida && existe_diretorio(basePedida)) {
            configura_diretorio_base_padrao(basePedida);
            Logger.sincroniza();
        } else if (!diretorio_base_padrao() || refazer) {
            char* diretorio = nullptr;
            if (config.ParametroExiste("diretorio")) {
                diretorio = config.ParametroValorStr("diretorio");
            } else {
                diretorio = leParamRegistro("diretorio");
                if (diretorio) config.GravaParametro("diretorio", diretorio);
            }
            if (diretorio && *diretorio) {
                cria_diretorio(diretorio);
                configura_diretorio_base_padrao(diretorio);
            } else {
                char* app = duplica(ambienteAtual()->diretorioAplicacao());
                cria_diretorio(app);
                configura_diretorio_base_padrao(app);
                free(app);
            }
            free(diretorio);
            // The log file still open belongs to the old base directory.
            Logger.sincroniza();
        }

        iniciaGeradorNumeroRandomico();
        Logger.inicia();
        Logger.configura(&config);
        Logger.defineAvisoEspaco(avisaEspacoBaixo);
        Logger.loga(Log::GER, Log::INFO, 0, "########## Iniciando Kovrena Framework ##########");
        logaVersao();
        aplicaArquivoCA();
        // The deployment's protection key, made at the first start.
        seguranca_prepara_chave();

        geral.inicializa();
        gravaLogDiagnostico();

        if (!contextoControleContingencia) contextoControleContingencia = new ControleContingencia(&geral);
        // The local command port comes with its own subsystem.
        gerente.inicia(nullptr, contextoControleContingencia);
        delete contingenciaAnterior;
        contingenciaAnterior = nullptr;
        iniciaServidorGerenteDocumentos();
        limpaPastas();

        registraEncerramentoNaSaida();
        // The ledger of numbers is what names owners: the housekeeping's
        // sweep keeps the lock file of any owner a row still names.
        registraDonoAindaNomeado(livroNomeiaDono);
        gerenciamentoIniciado.store(1);
        pidThreadGerencia.store(getpid());
        threadGerenciaRodando.store(true);
        CriaThread(&thGerencia, ThreadGerenciaDocumentos, nullptr);
        if (thGerencia == 0) threadGerenciaRodando.store(false);
        if (thGerencia == 0) Logger.loga(Log::APP, Log::ERRO, 0, "iniciaGerenciamentoDocumentos - falha ao criar thread");

        GravaLogTotalSystemMemory();
        GravaLogUsuarioLogado();

        if (acesso != 1) finalizaGerenciamentoDocumentos();
    }
    // No lock across the calculator's network check.
    trava.unlock();
    verificaCalculadoraDeTributosSobreConsumo();
    return 0;
}

void aplicaArquivoCA() {
    char* valor = valorChaveTexto(&geral.config, "WS_ARQUIVO_CA");
    char* caminho = (valor && *valor) ? caminho_traduzido(valor) : nullptr;
    EnviaHTTPNew::setArquivoCAPadrao(caminho);
    if (caminho) Logger.loga(Log::APP, Log::INFO, 2, "aplicaArquivoCA - %s", caminho);
    free(caminho);
    free(valor);
}

void finalizaGerenciamentoDocumentos() {
    std::lock_guard<std::recursive_mutex> trava(mutexInicio);
    Logger.loga(Log::APP, Log::INFO, 2, "finalizaGerenciamentoDocumentos - ini");
    if (gerenciamentoIniciado.load() == 1) {
        gerenciamentoIniciado.store(0);
        // Longer than one housekeeping tick, so the thread has ended before
        // it is joined; no need to wait on once it has.
        for (int i = 0; i < 110 && threadGerenciaRodando.load(); i++) dormeMS(10);
        paraThreadGerencia();
        dormeMS(20);
        // A fresh window at the next start-up; the old one lives until the
        // manager has been given the new one.
        if (contextoControleContingencia) {
            delete contingenciaAnterior;
            contingenciaAnterior = contextoControleContingencia;
            contextoControleContingencia = nullptr;
        }
    }
    recolheProcessosJava();
    Logger.loga(Log::GER, Log::INFO, 0, "########## Finalizando Kovrena Framework ##########");
    diretoriosARefazer.store(true);
    Logger.loga(Log::APP, Log::INFO, 2, "finalizaGerenciamentoDocumentos - fim");
    // The next start may have another application directory.
    ParametroConfiguracaoDB::fechaConexao();
    ConfigEmpresaDB::fechaConexao();
}

void limpaPastas() {
    diaDaLimpeza.store(diaLocal());
    Configura& config = geral.config;
    // The store's lock: a pass moves files into the error folder and carries
    // the outbox into its reply meanwhile.
    std::lock_guard<std::mutex> a(gerente.mutexPendentes());
    GerenteDocPendentesErro.configura(&config);
    GerenteDocPendentesErro.excluiArquivosAntigos();
    const unsigned int dias = (unsigned int)valorChaveNum(&config, "MAX_DIAS_AUTORIZADOS");
    GerenciaGrupos& raizes = gerente.gruposRaiz();
    for (int i = 0; i < raizes.quantidadeGrupos(); i++)
        if (GrupoDocumentos* g = raizes.grupo(i))
            if (const char* pasta = g->le_diretorio_grupo()) apagaAutorizadosAntigos(expandePendentes(pasta), dias);
}

void* ThreadGerenciaDocumentos(void*) {
    int contadorDump = 0;
    int contadorVerificacao = 0;
    while (gerenciamentoIniciado.load()) {
        // What the last tick's pass settled went with no caller's reply:
        // its rows are dropped as a caller's would be.
        entregaRegistrosEnvio();
        // A tick that throws is logged and the next one runs as usual: an
        // exception leaving the thread would end the host.
        barreira("ThreadGerenciaDocumentos", 0, [&] {
            if (contadorDump > 14400) {
                contadorDump = 0;
                logaVersao();
                gravaLogDiagnostico();
            }
            if (contadorVerificacao > 59) {
                contadorVerificacao = 0;
                gerente.verificaDocumentos();
            }
            // The first tick of each local day.
            if (diaLocal() != diaDaLimpeza.load()) limpaPastas();
            recolheProcessosJava();
            // Once per process: the lock files of owners long gone.
            varreIdentidadesAusentes();
            return 0;
        });
        contadorDump++;
        contadorVerificacao++;
        if (gerenciamentoIniciado.load()) dormeUmTick();
    }
    threadGerenciaRodando.store(false);
    return nullptr;
}

void verificaEfetuaConsultasKovrena() {
    Logger.loga(Log::APP, Log::INFO, 2, "verificaEfetuaConsultasKovrena - Ini");
    if (gerente.getConsultasPendentes() != 0) {
        gerente.consultaDadosEmpresa(true);
        gerente.obtemTabelaCodigosDescricoes();
        gerente.consultaDataValidadeCertificado(true);
        gerente.consultaDadosSAT();
        gerente.consultaDadosMFE();
        gerente.consultaTabelaIBPT();
    } else {
        // Nothing forced: usually nothing is due, so the checks share one
        // read of the register instead of three.
        RegistroConsultas registro;
        gerente.consultaDataValidadeCertificado(false, &registro);
        gerente.consultaDadosEmpresa(false, &registro);
    }
    Logger.loga(Log::APP, Log::INFO, 2, "verificaEfetuaConsultasKovrena - Fim");
}

void verificaCalculadoraDeTributosSobreConsumo() {
    Configura& config = geral.config;
    if (!config.ParametroExiste("URL_API_CALCULADORA")) return;
    char* url = config.ParametroValorStr("URL_API_CALCULADORA");
    if (url && *url) {
        std::string completa = std::string(url) + "/calculadora/dados-abertos/versao";
        if (!verificarStatusServicoOnlineAPI_CalculadoraDeTributosSobreConsumo(completa.c_str(), false) &&
            existeArquivoLocalJarAPI_CalculadoraDeTributosSobreConsumo() &&
            iniciarArquivoLocalJarAPI_CalculadoraDeTributosSobreConsumo())
            verificarStatusServicoOnlineAPI_CalculadoraDeTributosSobreConsumo(completa.c_str(), true);
    }
    free(url);
}

bool verificarStatusServicoOnlineAPI_CalculadoraDeTributosSobreConsumo(const char* url, bool aguardarInicio) {
    if (!url) return false;
    try {
        EnviaHTTPNew cliente;
        cliente.setUrl(url, "");
        proxy_config proxy;
        char* grupo = geral.config.BuscaConfiguracaoGrupo("PROXY", false);
        if (grupo) {
            proxy.configura(grupo);
            free(grupo);
            if (proxy.habilitado) cliente.setProxy(proxy.host, proxy.porta, proxy.usuario, proxy.senha, proxy.dominio);
        }
        cliente.setNumeroTentativas(3);
        int tentativas = 1;
        Configura& config = geral.config;
        if (aguardarInicio && config.ParametroExiste("NUMERO_TENTATIVAS_ENVIO")) {
            tentativas = config.ParametroValorNum("NUMERO_TENTATIVAS_ENVIO");
            if (tentativas <= 2) tentativas = 3;
        }
        for (int i = 0; i < tentativas; i++) {
            char* texto = nullptr;
            int tamanho = 0;
            int rc = cliente.GetJson(nullptr, nullptr, nullptr, 0, &texto, &tamanho);
            std::string resposta = texto ? std::string(texto, (size_t)tamanho) : std::string();
            free(texto);
            if (rc == 0) {
                if (resposta.find("versaoApp") != std::string::npos) {
                    Logger.loga(Log::APP, Log::INFO, 0,
                                "GerenciamentoDocumentos - Calculadora de Tributos Sobre Consumo=[API iniciada com sucesso]");
                    return true;
                }
                continue;
            }
            Logger.loga(Log::APP, Log::ERRO, 0, "GerenciamentoDocumentos - Calculadora de Tributos Sobre Consumo, API=[%s]",
                        resposta.empty() ? "Nenhum conteúdo de resposta" : resposta.c_str());
            int restantes = tentativas - i - 1;
            Logger.loga(Log::APP, Log::ERRO, 0,
                        "GerenciamentoDocumentos - Calculadora de Tributos Sobre Consumo, API=[Aguardando... Tentativas restantes[%d]]",
                        restantes);
            if (restantes > 0) dormeMS(5);
        }
    } catch (const std::exception& e) {
        logaExcecao("verificarStatusServicoOnlineAPI_CalculadoraDeTributosSobreConsumo", e.what());
    } catch (...) {
        logaExcecao("verificarStatusServicoOnlineAPI_CalculadoraDeTributosSobreConsumo", nullptr);
    }
    return false;
}

namespace {
std::string caminhoJar() {
    return textoOuVazio(diretorio_base_padrao()) + ARQUIVO_JAR;
}

// The Java processes started and not yet reaped. Never destroyed: a handler
// at exit or at unload may still reap.
std::mutex mutexProcessosJava;
[[maybe_unused]] const bool mutexProcessosJavaRefeitoNoFilho = recriaSempreNoFilho(mutexProcessosJava);
std::vector<pid_t>& processosJava() {
    static std::vector<pid_t>* pids = new std::vector<pid_t>();
    return *pids;
}

void guardaProcessoJava(pid_t pid) {
    std::lock_guard<std::mutex> trava(mutexProcessosJava);
    processosJava().push_back(pid);
}
}  // namespace

bool existeArquivoLocalJarAPI_CalculadoraDeTributosSobreConsumo() {
    struct stat st;
    std::string c = caminhoJar();
    return diretorio_base_padrao() && stat(c.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool iniciarArquivoLocalJarAPI_CalculadoraDeTributosSobreConsumo() {
    if (!existeArquivoLocalJarAPI_CalculadoraDeTributosSobreConsumo()) return false;
    std::string jar = caminhoJar();
    char a0[] = "java";
    char a1[] = "-jar";
    char* argv[] = {a0, a1, &jar[0], nullptr};
    posix_spawn_file_actions_t acoes;
    int rc = posix_spawn_file_actions_init(&acoes);
    if (rc == 0) {
        // The Java process inherits none of the library's files or sockets.
        rc = posix_spawn_file_actions_addclosefrom_np(&acoes, 3);
        pid_t pid = -1;
        if (rc == 0) rc = posix_spawnp(&pid, "java", &acoes, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&acoes);
        if (rc == 0) {
            guardaProcessoJava(pid);
            return true;
        }
    }
    const char* nomeErro = strerrorname_np(rc);
    Logger.loga(Log::APP, Log::ERRO, 0, "GerenciamentoDocumentos - Calculadora de Tributos Sobre Consumo, java nao iniciado: %s",
                nomeErro ? nomeErro : "?");
    return false;
}

void recolheProcessosJava() {
    std::lock_guard<std::mutex> trava(mutexProcessosJava);
    std::vector<pid_t>& pids = processosJava();
    for (size_t i = 0; i < pids.size();) {
        int estado = 0;
        pid_t r = waitpid(pids[i], &estado, WNOHANG);
        if (r == 0 || (r < 0 && errno == EINTR)) {
            i++;
            continue;
        }
        // Ended, or no longer ours (the host reaped it itself).
        if (r == pids[i])
            Logger.loga(Log::APP, Log::INFO, 2, "GerenciamentoDocumentos - java pid %d terminou, estado %d", (int)r,
                        estado);
        pids.erase(pids.begin() + (long)i);
    }
}
