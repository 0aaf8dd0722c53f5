#include "service/gerente_documentos.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "config/chaves_configuracao.h"
#include "config/configura.h"
#include "config/controle_contingencia.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "documents/documento_geral.h"
#include "documents/documento_recibo.h"
#include "documents/leitura_resposta.h"
#include "foundation/datahora.h"
#include "foundation/digitos.h"
#include "foundation/documento_xml.h"
#include "foundation/espera_externa.h"
#include "foundation/falhas.h"
#include "foundation/fila.h"
#include "foundation/log.h"
#include "foundation/texto.h"
#include "ledger/caixa_saida.h"
#include "ledger/controle_sequencial.h"
#include "ledger/documento.h"
#include "ledger/gravacao_pendente.h"
#include "ledger/pastas_pendentes.h"
#include "ledger/livro_numeros.h"
#include "printing/imprime_documento.h"
#include "service/consulta_cdc.h"
#include "service/conversoes_documento.h"
#include "service/documento_de.h"
#include "service/envio_marcado.h"
#include "service/etapas_envio.h"
#include "service/execucao_comando.h"
#include "service/registro_envio.h"
#include "transmission/comunica_contingencia.h"
#include "transmission/comunica_kovrena.h"
#include "transmission/comunica_kovrena_export.h"
#include "transmission/comunica_kovrena_json.h"
#include "transmission/comunica_sat.h"
#include "transmission/gerente_comunica.h"
#include "transmission/venda_incerta.h"

std::atomic<int> servicoImpressao{0};

GerenteDocumentos& gerenteGlobal() {
    // Built after the log and the state object, whatever reaches it first,
    // so that it is destroyed before them: its store and groups use both.
    LoggerGlobal();
    geralGlobal();
    static GerenteDocumentos g;
    return g;
}

namespace {
unsigned int mascaraBit(int bit) {
    return 1u << ((unsigned int)bit % 32u);
}

// A setting read as a number only when the key exists.
long numero(Configura* cfg, const char* chave, long padrao) {
    if (!cfg || !cfg->ParametroExiste(chave)) return padrao;
    return cfg->ParametroValorNum(chave, padrao);
}

std::string texto(Configura* cfg, const char* chave) {
    if (!cfg) return std::string();
    char* v = cfg->ParametroValorStr(chave);
    std::string r = v ? v : "";
    free(v);
    return r;
}
}  // namespace

GerenteDocumentos::GerenteDocumentos() : resultados(new Fila()) {}

GerenteDocumentos::~GerenteDocumentos() {
    // The print manager and its printer threads go first; the groups wait
    // for their lock files; the mutexes go last, as members.
    delete impressao;
    impressao = nullptr;
    free(resultadoTexto);
    free(retornoTexto);
    limpaResultados();
    delete resultados;
}

void GerenteDocumentos::inicia(ImprimeDocumento* novaImpressao, ControleContingencia* c) {
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::inicia - inicio");
    {
        // A restart may meet emissions of the local server's connections: no
        // resend or emission sees a half-built store or a swapped window.
        std::lock_guard<std::mutex> a(mtxPendentes);
        std::lock_guard<std::mutex> b(mtxEmissao);
        Configura* cfg = geral.configuracao;
        char* pasta = raizDocumentosPendentes(cfg);
        grupoPendentes.configurar_diretorio(pasta, "DocPendentes");
        free(pasta);
        // Known from now on: should the base folder change, what it holds
        // is carried to the next one.
        lembraPastaPendentes(pastaEmVigor());

        raizes.removeGruposConfiguracoes();
        raizes.insereGrupo(&grupoPendentes);
        std::string emissao = texto(cfg, "DIRETORIOS_EMISSAO");
        if (!emissao.empty()) raizes.iniciaDiretorios(&emissao[0]);

        if (novaImpressao && novaImpressao != impressao) {
            delete impressao;
            impressao = novaImpressao;
        }
        // One print manager for the process's life: its printers and their
        // threads survive restarts.
        if (!impressao) impressao = new ImprimeDocumento();
        contingencia = c;
        // The ledger's settlement asks about DE rows by CDC.
        defineTratamentosDE();
        for (int bit : {CONSULTA_CERTIFICADO, CONSULTA_EMPRESA, CONSULTA_TABELAS, CONSULTA_SAT, CONSULTA_MFE,
                        CONSULTA_IBPT})
            setConsultasPendentes(bit);
    }
    // Outside the store and emission locks: configuring may start a printer
    // thread.
    impressao->configura(geral.configuracao);
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::inicia - fim");
}

// The root folders become the pending folder and this list, as a restart
// would make them. Resends, reports and counts walk them under the store
// mutex, emissions storing a pending copy under the emission mutex.
void GerenteDocumentos::ConfiguraDiretorioDocumentos(char* lista) {
    std::lock_guard<std::mutex> a(mtxPendentes);
    std::lock_guard<std::mutex> b(mtxEmissao);
    // Before the first start there is no pending folder to put first: the
    // start reads the setting itself.
    const char* pendentes = grupoPendentes.le_diretorio_grupo();
    if (!pendentes || !*pendentes) return;
    raizes.removeGruposConfiguracoes();
    raizes.insereGrupo(&grupoPendentes);
    if (lista && *lista) raizes.iniciaDiretorios(lista);
}

int GerenteDocumentos::ConfiguraImpressora(Configura* cfg) {
    if (impressao) impressao->configura(cfg);
    return 0;
}

GerenteDocumentos::GanchoImpressao GerenteDocumentos::defineGanchoImpressao(GanchoImpressao g) {
    std::lock_guard<std::mutex> t(mtxGanchos);
    std::swap(g, ganchoImpressao);
    return g;
}

GerenteDocumentos::FabricaComunicador GerenteDocumentos::defineFabricaComunicador(FabricaComunicador f) {
    std::lock_guard<std::mutex> t(mtxGanchos);
    std::swap(f, fabricaComunicador);
    return f;
}

GerenteComunica* GerenteDocumentos::criaComunicador(DocumentoGeral* documento) {
    FabricaComunicador f;
    {
        std::lock_guard<std::mutex> t(mtxGanchos);
        f = fabricaComunicador;
    }
    return f ? f(documento) : buscaDestino(documento);
}

GerenteComunica* GerenteDocumentos::buscaDestino(DocumentoGeral* d) {
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::buscaDestino - inicio");
    if (!d) return nullptr;
    Configura* cfg = geral.configuracao;
    long tipoContingencia = numero(cfg, "TIPO_CONTINGENCIA", 0);
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::buscaDestino - tipo doc=%d", (int)d->tipo());
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::buscaDestino - verifica dados do emitente (CNPJ=%s)",
                d->CNPJ());
    Empresa* e = geral.empresa;
    if (!e || !e->NUMERO_CADASTRO[0]) {
        Logger.loga(Log::APP, Log::ERRO, 2, "GerenteDocumentos::buscaDestino - EMPRESA nao encontrada -> default ComunicaKovrena");
        return new ComunicaKovrena();
    }
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::buscaDestino - EMPRESA encontrada numeroCadastro");
    ControleContingencia* janelaAtual = contingencia.load();
    bool janela = janelaAtual && janelaAtual->isContingencia();
    bool viaComando = d->parametros().viaComando != 0;
    bool correcao = d->parametros().correcao != 0;
    bool pendente = d->estaPendente() != 0;
    uint32_t tipo = d->tipo();
    auto escolhe = [](GerenteComunica* c, const char* log) {
        if (log) Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::buscaDestino - %s", log);
        return c;
    };

    switch (Empresa::getPais(e)) {
        case 1:
            switch (tipo) {
                case DOC_NFCE_CONTINGENCIA:
                case DOC_NFCE_OFFLINE:
                    if (viaComando && !correcao && tipoContingencia == 1)
                        return escolhe(new ComunicaContingenciaNFCe(), "ComunicaContingenciaNFCe");
                    if (viaComando && !correcao && tipoContingencia == 2)
                        return escolhe(new ComunicaBogusOffline(), "ComunicaBogusOffline 1");
                    return escolhe(new ComunicaKovrena(), "default ComunicaKovrena");
                case DOC_CFE_SAT:
                case DOC_CFE_SAT_CANCELAMENTO:
                    return escolhe(new ComunicaSAT(), "ComunicaSAT");
                case DOC_CFE_MFE:
                case DOC_CFE_MFE_CANCELAMENTO:
                    return escolhe(new ComunicaMFE(), "ComunicaMFE");
                case DOC_NFSE_CONTINGENCIA:
                    return escolhe(new ComunicaContingenciaNFSe(), "ComunicaContingenciaNFSe");
                case DOC_NFCE_CANCELAMENTO:
                    return escolhe(new ComunicaBogusOffline(), "ComunicaBogusOffline 2");
                case DOC_NFCE:
                    if (janela && !pendente) return escolhe(new ComunicaBogusOffline(), "ComunicaBogusOffline 3");
                    return escolhe(new ComunicaKovrena(), "ComunicaKovrena");
                case DOC_CFE_SAT_ASSINADO:
                case DOC_CFE_SAT_STATUS:
                case DOC_CFE_MFE_ASSINADO:
                case DOC_CFE_MFE_STATUS:
                    return escolhe(new ComunicaKovrenaExport(), "ComunicaKovrenaExport");
                default:
                    return escolhe(new ComunicaKovrena(), "default ComunicaKovrena");
            }
        case 2:
            switch (tipo) {
                case DOC_DE_ENVIOPY:
                    if (janela && !pendente && viaComando)
                        return escolhe(new ComunicaKovrenaEmissaoEnvioPYContingencia(), nullptr);
                    return escolhe(new ComunicaKovrenaEmissaoEnvioPY(), nullptr);
                case DOC_DE_ENVIOPY_CONTINGENCIA:
                    return escolhe(new ComunicaKovrenaEmissaoEnvioPYContingencia(), nullptr);
                case DOC_DE:
                    return escolhe(new ComunicaKovrenaEmissao(), nullptr);
                case DOC_DE_LOTE:
                    return escolhe(new ComunicaKovrenaEmissaoLote(), nullptr);
                case DOC_EVENTO_PY:
                    return escolhe(new ComunicaKovrenaEvento(), nullptr);
                case DOC_EVENTO_LOTE_PY:
                    return escolhe(new ComunicaKovrenaEventoLote(), nullptr);
                case DOC_CONSULTA_PY:
                    return escolhe(new ComunicaKovrenaConsulta(), nullptr);
                default:
                    return escolhe(new ComunicaKovrenaConsultaKovrena(), "default ComunicaKovrenaConsultaKovrena");
            }
        default:
            return nullptr;
    }
}

namespace {
struct Chaves {
    std::string cnpj;
    int ambiente;
};

Chaves chavesNumeracao(const char* cnpj, int ambiente) {
    Configura* cfg = geral.configuracao;
    Chaves c;
    c.cnpj = (cnpj && strlen(cnpj) == 14) ? std::string(cnpj) : texto(cfg, "CNPJ");
    c.ambiente = ambiente == 0 ? (int)valorChaveNum(cfg, "AMBIENTE") : ambiente == 1 ? 1 : 2;
    return c;
}
}  // namespace

int GerenteDocumentos::obtemUltimoSequencialNFCeEmitido(const char* cnpj, int ambiente, int serie) {
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::obtemUltimoSequencialNFCeEmitido - ini");
    if (serie < 1 || serie > 999) return 0;
    Chaves c = chavesNumeracao(cnpj, ambiente);
    if (c.cnpj.empty() || c.ambiente <= 0) {
        // No company configured yet: no number was used (-1 is kept for a
        // number database that cannot be read).
        Logger.loga(Log::APP, Log::INFO, 2,
                    "GerenteDocumentos::obtemUltimoSequencialNFCeEmitido - sem CNPJ ou AMBIENTE configurado: 0");
        return 0;
    }
    char serieTexto[8];
    snprintf(serieTexto, sizeof serieTexto, "%d", serie);
    ControleSequencialNFCe controle;
    unsigned long ultimo = 0;
    if (!controle.LeUltimoNumeroNF(c.ambiente, &c.cnpj[0], serieTexto, &ultimo)) {
        Logger.loga(Log::APP, Log::ERRO, 0,
                    "GerenteDocumentos::obtemUltimoSequencialNFCeEmitido - falha ao ler o sequencial serie=%d", serie);
        return -1;
    }
    return (int)ultimo;
}

int GerenteDocumentos::defineSequencialNFCeEmitir(const char* cnpj, int ambiente, int serie, int numeroNF) {
    if (serie < 1 || serie > 999 || numeroNF < 1 || numeroNF > 999999999) return 1;
    std::lock_guard<std::mutex> b(mtxEmissao);
    Chaves c = chavesNumeracao(cnpj, ambiente);
    char serieTexto[8];
    snprintf(serieTexto, sizeof serieTexto, "%d", serie);
    info_serie info;
    info.ambiente = c.ambiente;
    info.cnpj = duplica(c.cnpj.c_str());
    info.serie = duplica(serieTexto);
    info.numeroNF = (unsigned long)numeroNF;
    ControleSequencialNFCe controle;
    return controle.GravaNumeroNF(&info);
}

int GerenteDocumentos::inserePendente(char* nome, char* dados, char* parametros) {
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::inserePendente - inicio");
    int r = -1;
    if (nome && dados) {
        r = raizes.insereDocumento(nome, dados, parametros);
        if (r < 0) Logger.loga(Log::APP, Log::ERRO, 0, "GerenteDocumentos::inserePendente - falha ao salvar documento pendente");
    } else {
        Logger.loga(Log::APP, Log::ERRO, 0, "GerenteDocumentos::inserePendente - nao foi possivel ler documento");
    }
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::inserePendente - fim");
    return r;
}

int GerenteDocumentos::inserePendente(DocumentoGeral* d) {
    if (!d) return -1;
    return inserePendente(d->nome(), d->dados(), d->parametrosUsuario());
}

void GerenteDocumentos::resolveDispositivosIncertos() {
    std::set<std::tuple<std::string, std::string, int>> grupos;
    for (const char* dispositivo : {"SAT", "MFE"})
        for (const VendaIncerta& v : vendasIncertas(dispositivo))
            if (v.cnpj != "00000000000000") grupos.insert(std::make_tuple(dispositivo, v.cnpj, v.ambiente));
    if (grupos.empty()) return;
    // Each device call within its deadline, one at a time on each device;
    // the lock is let go while the device answers.
    std::unique_lock<std::mutex> b(mtxEmissao);
    TravaDaEmissao travaDaEmissao(b);
    for (const auto& g : grupos) {
        geral.buscaConfigEmpresa(std::get<1>(g).c_str(), std::get<2>(g));
        if (!geral.empresa) continue;
        paisCorrente.store(Empresa::getPais(geral.empresa));
        std::unique_ptr<ComunicaDispositivo> c(std::get<0>(g) == "MFE" ? static_cast<ComunicaDispositivo*>(new ComunicaMFE())
                                                                        : new ComunicaSAT());
        c->setGuardaEmitido([this](DocumentoRecibo* r) { return guardaCFeDispositivo(r); });
        defineCuponsResolvidos(c.get());
        c->resolvePendentes();
    }
}

void GerenteDocumentos::defineCuponsResolvidos(ComunicaDispositivo* c) {
    // The outbox of the pending folder: the next resend reply carries what
    // waits there, and the same sale handed in again takes its own.
    c->setCuponsResolvidos(
        [this](const std::string& nome, const std::string& recibo) {
            return guardaAutorizado(expandePendentes(grupoPendentes.le_diretorio_grupo()), nome + ".xml", recibo);
        },
        [this](const std::string& nome, std::string* recibo) {
            const std::string caminho =
                pastaAutorizados(expandePendentes(grupoPendentes.le_diretorio_grupo())) + "/" + nome + ".xml";
            char* texto = leArquivoRegular(caminho, nullptr);
            if (!texto) return false;
            recibo->assign(texto);
            free(texto);
            // Told once: to this host, not again by a resend reply.
            if (unlink(caminho.c_str()) != 0)
                Logger.loga(Log::APP, Log::ERRO, 0, "GerenteDocumentos::defineCuponsResolvidos - cupom entregue e nao retirado: %s",
                            caminho.c_str());
            return true;
        });
}

bool GerenteDocumentos::guardaCFeDispositivo(DocumentoRecibo* r) {
    DocumentoXML* cfe = r ? r->docXMLRetorno() : nullptr;
    char* dados = cfe ? cfe->dados() : nullptr;
    if (!dados) return false;
    if (inserePendente(r->nome(), dados, nullptr) >= 0) return true;
    Logger.loga(Log::APP, Log::ERRO, 0, "GerenteDocumentos::guardaCFeDispositivo - CF-e emitido nao gravado para exportacao");
    return false;
}

int GerenteDocumentos::gravaPendenteVerificado(DocumentoGeral* copia, GerenteComunica* com, DocumentoGeral* enviado,
                                               const char* oque) {
    if (!copia) return 0;
    int r = inserePendente(copia);
    if (r < 0) {
        Logger.loga(Log::APP, Log::ERRO, 0, "GerenteDocumentos::gravaPendenteVerificado - %s nao gravado como pendente", oque);
        if (com && enviado) com->configuraRetornoDocumento(enviado, 999, textoFalhaPendente(enviado->tipo()), nullptr);
    }
    return r;
}

const char* GerenteDocumentos::mensagem_resultado() {
    return resultadoTexto ? resultadoTexto : texto_codigo_resultado(resultadoCodigo);
}

void GerenteDocumentos::defineResultado(int codigo, const char* t) {
    char* novo = t ? duplica(t) : nullptr;
    free(resultadoTexto);
    resultadoTexto = novo;
    resultadoCodigo = codigo;
}

int GerenteDocumentos::fusoHorario() {
    return offsetUTC();
}

void GerenteDocumentos::setConsultasPendentes(int bit) {
    consultasPendentes.fetch_or(mascaraBit(bit));
}

void GerenteDocumentos::resetConsultasPendentes(int bit) {
    consultasPendentes.fetch_and(~mascaraBit(bit));
}

int GerenteDocumentos::getConsultasPendentes() const {
    return (int)consultasPendentes.load();
}

bool GerenteDocumentos::isConsultaPendente(int bit) const {
    return (consultasPendentes.load() & mascaraBit(bit)) != 0;
}

int GerenteDocumentos::imprimeRecibo(DocumentoGeral* documento, TrabalhosRecibo* pendentes) {
    GanchoImpressao g;
    {
        std::lock_guard<std::mutex> t(mtxGanchos);
        g = ganchoImpressao;
    }
    if (g) return g(documento);
    return imprimeReciboDocumento(documento, pendentes);
}

namespace {

// True when a ledger row of that CDC marks a stored file (a failed read
// counts as marked: the DE is asked for, never sent blind).
bool marcadoPorCDC(const std::string& cdc) {
    std::vector<LinhaLivro> linhas;
    if (!livroLista(&linhas, false)) return true;
    for (const LinhaLivro& l : linhas)
        if (l.chaveConsulta == cdc && !l.arquivo.empty()) return true;
    return false;
}

}  // namespace

GerenteComunica* GerenteDocumentos::enviaListaDocumentos(Fila* lista, bool imprime, bool reenvio, int* pais) {
    return enviaLista(lista, imprime, reenvio, pais);
}

GerenteComunica* GerenteDocumentos::enviaListaDocumentos(Fila* documentos, bool imprimir, bool reenvio) {
    return enviaLista(documentos, imprimir, reenvio, nullptr);
}

GerenteComunica* GerenteDocumentos::situacaoAntesDoReenvio(Fila* documentos) {
    if (!documentos || documentos->length() != 1) return nullptr;
    DocumentoGeral* d = (DocumentoGeral*)documentos->peek(0);
    if (!d || !d->estaPendente() || !d->nome()) return nullptr;
    const std::string cdc = cdcConsultavel(d);
    if (cdc.empty()) return nullptr;
    // The resend pass names a stored document by its content hash.
    Documento* arquivo = raizes.buscaDocumento(d->nome());
    const char* caminho = arquivo ? arquivo->caminhoArquivo() : nullptr;
    if (!caminho) return nullptr;
    SituacaoChave s;
    // A DE is also marked by its CDC: a move to the error folder cut short
    // may leave the file with its result appended (another hash).
    if (!envioMarcado(caminho, d->nome()) && !marcadoPorCDC(cdc)) {
        // Never sent from the store yet: marked before it leaves, so a send
        // cut short is asked for, never repeated blind.
        if (marcaEnvio(caminho, d->nome(), d)) return nullptr;
        return new ComunicaSituacaoDE(d, s, "No se pudo marcar el envío del DE " + cdc + ": queda pendiente");
    }
    // Its last send may still be in processing at the service: asked for
    // only once the wait since it left is over; until then it stays.
    const long long envio = livroUltimoEnvio(cdc);
    if (emProcessamento(envio)) {
        s.resultado = SituacaoChave::INDEFINIDA;
        Logger.loga(Log::APP, Log::INFO, 2,
                    "GerenteDocumentos::situacaoAntesDoReenvio - DE %s enviado ha pouco: consultado apos a espera",
                    cdc.c_str());
        return new ComunicaSituacaoDE(d, s, "DE " + cdc + " enviado hace poco: puede estar en procesamiento en el "
                                            "servicio; se consultará por su CDC después de la espera");
    }
    s = consultaCDC(*this, d, envio);
    if (s.resultado == SituacaoChave::DESCONHECIDA) {
        // It leaves again: its mark renewed first, so the wait counts from
        // this send.
        if (marcaEnvio(caminho, d->nome(), d)) return nullptr;
        return new ComunicaSituacaoDE(d, SituacaoChave(),
                                      "No se pudo marcar el envío del DE " + cdc + ": queda pendiente");
    }
    std::string motivo = s.mensagem;
    if (s.resultado == SituacaoChave::INDEFINIDA)
        motivo = "Situación del DE " + cdc + " indefinida en la consulta por CDC (código " +
                 std::to_string(s.status) + "): queda pendiente y se consultará de nuevo";
    if (s.resultado != SituacaoChave::CONHECIDA)
        Logger.loga(Log::APP, Log::ERRO, 0, "GerenteDocumentos::situacaoAntesDoReenvio - DE %s mantido: %s", cdc.c_str(),
                    motivo.c_str());
    else
        Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::situacaoAntesDoReenvio - DE %s ja recebido (%d)",
                    cdc.c_str(), s.status);
    return new ComunicaSituacaoDE(d, s, motivo);
}

void GerenteDocumentos::guardaDEIncerto(DocumentoGeral* copia) {
    if (!copia || !copia->dados()) return;
    // The mark comes before the file: no pass ever finds it unmarked.
    bool substituido = false;
    const std::string arquivo = expandePendentes(grupoPendentes.le_diretorio_grupo()) + "/" +
                                nomeArquivoPendente(copia->nome(), copia->dados(), &substituido);
    char* hash = hashConteudoPendente(conteudoPendente(copia->dados(), copia->parametrosUsuario()).c_str());
    const bool ok = hash && marcaEnvio(arquivo.c_str(), hash, copia) &&
                    grupoPendentes.inserir_documento(copia->nome(), copia->dados(), copia->parametrosUsuario()) > 0;
    free(hash);
    if (ok) Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::guardaDEIncerto - DE de situacao desconhecida pendente para consulta: %s", arquivo.c_str());
    else Logger.loga(Log::APP, Log::ERRO, 0, "GerenteDocumentos::guardaDEIncerto - DE de situacao desconhecida NAO gravado: %s", arquivo.c_str());
}

GerenteComunica* GerenteDocumentos::enviaLista(Fila* documentos, bool imprimir, bool reenvio, int* pais) {
    // Before the emission lock: the query goes through this engine.
    if (reenvio) {
        if (GerenteComunica* c = situacaoAntesDoReenvio(documentos)) return c;
    }
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::enviaLista - WAIT_MTX");
    std::unique_lock<std::mutex> b(mtxEmissao);
    // Numbering, build and the record under the lock; the wait on the
    // service or the device outside it.
    TravaDaEmissao travaDaEmissao(b);
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::enviaLista - inicio");
    Configura* cfg = geral.configuracao;
    const EnvioLista::Ajustes ajustes = {numero(cfg, "EMITIR_EM_CONTINGENCIA", 0), numero(cfg, "AUTO_INCREMENTA", 1),
                                         numero(cfg, "EMITIR_SAT", 0), numero(cfg, "TIPO_CONTINGENCIA", 0),
                                         numero(cfg, "EMITIR_MFE", 0)};
    EnvioLista chamada(*this, cfg, ajustes, imprimir, reenvio);
    chamada.seleciona(documentos);
    while (chamada.passagem()) {
    }
    GerenteComunica* com = chamada.conclui();
    if (pais) *pais = chamada.pais();
    entregaAposRetorno(chamada.registrosDaChamada());
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::enviaLista - RELEASE_MTX");
    b.unlock();
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::enviaLista - fim");
    return com;
}
