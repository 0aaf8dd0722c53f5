#include "service/gerente_documentos.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <map>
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
#include "documents/item_retorno.h"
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
#include "service/execucao_comando.h"
#include "service/registro_envio.h"
#include "service/rps_incerto.h"
#include "transmission/autentica.h"
#include "transmission/comunica_contingencia.h"
#include "transmission/comunica_kovrena.h"
#include "transmission/comunica_kovrena_export.h"
#include "transmission/comunica_kovrena_json.h"
#include "transmission/comunica_sat.h"
#include "transmission/gerente_comunica.h"
#include "transmission/recusa_credenciais.h"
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
                Logger.loga(Log::APP, Log::ERRO, 0, "GerenteDocumentos - cupom entregue e nao retirado: %s",
                            caminho.c_str());
            return true;
        });
}

bool GerenteDocumentos::guardaCFeDispositivo(DocumentoRecibo* r) {
    DocumentoXML* cfe = r ? r->docXMLRetorno() : nullptr;
    char* dados = cfe ? cfe->dados() : nullptr;
    if (!dados) return false;
    if (inserePendente(r->nome(), dados, nullptr) >= 0) return true;
    Logger.loga(Log::APP, Log::ERRO, 0, "GerenteDocumentos::enviaListaDocumentos - CF-e emitido nao gravado para exportacao");
    return false;
}

int GerenteDocumentos::gravaPendenteVerificado(DocumentoGeral* copia, GerenteComunica* com, DocumentoGeral* enviado,
                                               const char* oque) {
    if (!copia) return 0;
    int r = inserePendente(copia);
    if (r < 0) {
        Logger.loga(Log::APP, Log::ERRO, 0, "GerenteDocumentos::enviaListaDocumentos - %s nao gravado como pendente", oque);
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

bool entre(int v, std::initializer_list<int> lista) {
    for (int x : lista)
        if (v == x) return true;
    return false;
}

// Why a document may not go to the service as configured: its endpoint or
// the login's (any call may log in) is not https://. "" when it may go, or
// when the batch does not reach the service.
std::string recusaEnderecoServico(GerenteComunica* com, DocumentoGeral* d) {
    if (!com->usaServico()) return std::string();
    std::string r = com->recusaEndereco(d);
    if (!r.empty()) return r;
    Empresa* e = geral.empresa;
    return Autentica::recusaEndereco(e ? e->AMBIENTE : d->ambiente(), Empresa::getPais(e), tipoParaguaio(d->tipo()));
}

// Why a Paraguayan document may not go: the login this call made for its
// company (none stored yet) was refused its keys. Every request of that road
// carries the token, so nothing is numbered for keys the service refuses.
// "" when it may go; a company's login is made once per call (feitos).
std::string recusaCredenciaisLogin(GerenteComunica* com, DocumentoGeral* d, Configura* cfg,
                                   std::map<std::string, std::string>& feitos) {
    Empresa* e = geral.empresa;
    if (!com->usaServico() || !tipoParaguaio(d->tipo()) || !e || !e->NUMERO_CADASTRO[0]) return std::string();
    char chave[160];
    snprintf(chave, sizeof chave, "KOVRENA_AUTH.AT%s%d", e->NUMERO_CADASTRO, e->AMBIENTE);
    auto feito = feitos.find(chave);
    if (feito != feitos.end()) return feito->second;
    // A stored token is tried by the send itself.
    if (cfg && cfg->ParametroExiste(chave)) return std::string();
    // The record dies at the register's next lookup.
    const std::string cadastro = e->NUMERO_CADASTRO, acesso = e->CHAVEACESSSO, parceiro = e->CHAVEPARCEIRO;
    const int ambiente = e->AMBIENTE, pais = e->getPais();
    RecusaCredenciais recusa;
    Autentica::buscaTokenAcesso(ambiente, cadastro.c_str(), acesso.c_str(), parceiro.c_str(), pais, &recusa);
    std::string texto;
    if (recusa.codigo > 0)
        texto = textoRecusaCredenciais(recusa, cadastro.c_str(), true) + "; ningún número fue usado y nada fue enviado.";
    feitos[chave] = texto;
    return texto;
}

// What a reply adds for a number its document never used, filed for voiding.
std::string numeroInutilizado(const LinhaLivro& l, bool espanhol) {
    const bool comSerie = !l.serie.empty() && l.serie != "00";
    if (espanhol)
        return "; el número " + std::to_string(l.numero) + (comSerie ? " de la serie " + l.serie : std::string()) +
               " no fue usado: queda para inutilizar.";
    return "; o número " + std::to_string(l.numero) + (comSerie ? " da série " + l.serie : std::string()) +
           " (modelo " + std::to_string(l.tipo) + ") não foi usado: fica para inutilizar.";
}

// The results of one call, per input document: a document that leaves the
// work queue keeps the answer its last pass gave it.
struct Resultados {
    std::map<DocumentoGeral*, DocumentoGeral*> origem;   // handed or made -> input document
    std::map<DocumentoGeral*, std::vector<ItemRetorno*>> porDocumento;
    std::vector<ItemRetorno*> semOrigem;

    DocumentoGeral* original(DocumentoGeral* d) {
        for (int i = 0; i < 8 && d; i++) {
            auto it = origem.find(d);
            if (it == origem.end() || it->second == d) return d;
            d = it->second;
        }
        return d;
    }
    // Takes a finished pass's items; those of documents still in the work
    // queue are dropped, since the next pass answers them again.
    void colhe(GerenteComunica* com, const std::set<DocumentoGeral*>& aindaNaFila) {
        for (ItemRetorno* i : semOrigem) delete i;
        semOrigem.clear();
        while (ItemRetorno* item = (ItemRetorno*)com->listaDocumentoRetorno()->get()) {
            DocumentoGeral* o = item->getDocumentoOrigem() ? original(item->getDocumentoOrigem()) : nullptr;
            if (!o) semOrigem.push_back(item);
            else if (aindaNaFila.count(o)) delete item;
            else porDocumento[o].push_back(item);
        }
    }
    ~Resultados() {
        for (auto& p : porDocumento)
            for (ItemRetorno* i : p.second) delete i;
        for (ItemRetorno* i : semOrigem) delete i;
    }
};

// Carries the answers of a call whose documents were all refused before
// any communicator took one: it sends nothing.
class SoRecusas : public GerenteComunica {
public:
    SoRecusas() {}
    // A resend that a setting kept from leaving: its pass stops and keeps
    // what it holds, and its reply names the cause, as when the service is
    // not reached (no window opens: that is the communicators' business).
    explicit SoRecusas(const std::string& recusa) {
        statusLote = STATUS_OFFLINE;
        falhaServico = recusa;
        configuraRetorno(999, recusa.c_str());
    }
    int executa(bool) override { return 0; }
    void setGeradorNumeroRandomico(int (*)()) override {}
    bool usaServico() const override { return false; }
};

// A Paraguayan event or batch of DEs kept for the next resend after its
// send read no answer (the service down, or the answer lost): the host
// hears, in Spanish, that it stands and must not be issued again (each DE
// of a batch by its number and CDC), never that nothing was issued.
void pendenteParaguaio(GerenteComunica* com, DocumentoGeral* enviado) {
    RespostaLida nenhuma;
    nenhuma.lida = false;
    // Where it went and why no answer was read: the transport, or what came instead.
    nenhuma.falha = !com->falhaDoServico().empty() ? com->falhaDoServico() : com->falhaDaResposta();
    const Desfecho desf = desfecho(Estrada::ENVIO_PY, nenhuma);
    const std::string& texto = desf.texto;
    const int codigo = desf.codigo;
    enviado->configuraErro(codigo, texto.c_str());
    Fila* itens = com->listaDocumentoRetorno();
    for (int i = itens->length() - 1; i >= 0; i--) {
        ItemRetorno* item = (ItemRetorno*)itens->peek(i);
        if (item && item->getDocumentoOrigem() == enviado) delete (ItemRetorno*)itens->remove(i);
    }
    std::vector<DocumentoGeral*> recibos;
    for (std::string& t : recibosDoLoteDE(enviado, codigo, texto.c_str())) {
        DocumentoRecibo* recibo = new DocumentoRecibo();
        recibo->carregaDados(&t[0]);
        recibos.push_back(recibo);
    }
    if (recibos.empty()) recibos.push_back(enviado->reciboErro());
    for (DocumentoGeral* recibo : recibos) {
        ItemRetorno* item = new ItemRetorno(recibo, codigo, texto.c_str());
        item->setDocumentoOrigem(enviado);
        itens->put(item);
    }
    com->configuraRetorno(100, "Documentos pendientes: el servicio no respondió; quedan guardados y se enviarán en "
                               "el próximo reenvío.");
}

// The local contingency kept the document for later: pending, and printable.
bool guardadoLocal(ItemRetorno* item) {
    if (!item) return false;
    RespostaLida lida;
    lida.codigo = item->status();
    return desfecho(Estrada::CONTINGENCIA_LOCAL, lida).acao == Acao::GUARDA_LOCAL;
}

bool foraDoArLote(int status) {
    return status == GerenteComunica::STATUS_OFFLINE || status == GerenteComunica::STATUS_EMITIR_OFFLINE;
}

// True when a ledger row of that CDC marks a stored file (a failed read
// counts as marked: the DE is asked for, never sent blind).
bool marcadoPorCDC(const std::string& cdc) {
    std::vector<LinhaLivro> linhas;
    if (!livroLista(&linhas, false)) return true;
    for (const LinhaLivro& l : linhas)
        if (l.chaveConsulta == cdc && !l.arquivo.empty()) return true;
    return false;
}

ItemRetorno* itemDe(GerenteComunica* com, DocumentoGeral* enviado) {
    Fila* l = com->listaDocumentoRetorno();
    for (int i = 0; i < l->length(); i++) {
        ItemRetorno* item = (ItemRetorno*)l->peek(i);
        if (item && item->getDocumentoOrigem() == enviado) return item;
    }
    return nullptr;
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
                    "GerenteDocumentos::enviaListaDocumentos - DE %s enviado ha pouco: consultado apos a espera",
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
        Logger.loga(Log::APP, Log::ERRO, 0, "GerenteDocumentos::enviaListaDocumentos - DE %s mantido: %s", cdc.c_str(),
                    motivo.c_str());
    else
        Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::enviaListaDocumentos - DE %s ja recebido (%d)",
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
    if (ok) Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::enviaListaDocumentos - DE de situacao desconhecida pendente para consulta: %s", arquivo.c_str());
    else Logger.loga(Log::APP, Log::ERRO, 0, "GerenteDocumentos::enviaListaDocumentos - DE de situacao desconhecida NAO gravado: %s", arquivo.c_str());
}

GerenteComunica* GerenteDocumentos::enviaLista(Fila* documentos, bool imprimir, bool reenvio, int* pais) {
    // Before the emission lock: the query goes through this engine.
    if (reenvio) {
        if (GerenteComunica* c = situacaoAntesDoReenvio(documentos)) return c;
    }
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::enviaListaDocumentos - WAIT_MTX");
    std::unique_lock<std::mutex> b(mtxEmissao);
    // Numbering, build and the record under the lock; the wait on the
    // service or the device outside it.
    TravaDaEmissao travaDaEmissao(b);
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::enviaListaDocumentos - inicio");
    Configura* cfg = geral.configuracao;
    const long emitirEmContingencia = numero(cfg, "EMITIR_EM_CONTINGENCIA", 0);
    const long autoIncrementa = numero(cfg, "AUTO_INCREMENTA", 1);
    const long emitirSAT = numero(cfg, "EMITIR_SAT", 0);
    const long tipoContingencia = numero(cfg, "TIPO_CONTINGENCIA", 0);
    const long emitirMFE = numero(cfg, "EMITIR_MFE", 0);

    // Selection: the first document fixes the batch's type and environment.
    std::vector<DocumentoGeral*> selecionados;
    uint32_t tipoLote = 0;
    int ambienteLote = 0;
    for (int i = 0; documentos && i < documentos->length(); i++) {
        DocumentoGeral* d = (DocumentoGeral*)documentos->peek(i);
        if (!d) continue;
        if (selecionados.empty()) {
            tipoLote = d->tipo();
            ambienteLote = d->ambiente();
        } else if (d->tipo() != tipoLote || d->ambiente() != ambienteLote) {
            continue;
        }
        selecionados.push_back(d);
    }

    int paisDaChamada = paisCorrente.load();
    std::vector<DocumentoGeral*> trabalho(selecionados);
    std::vector<DocumentoGeral*> criados;         // conversion results, owned here until adopted
    std::set<DocumentoGeral*> reenfileirados;     // input documents already sent again once
    Resultados resultados;
    GerenteComunica* com = nullptr;
    // Records of the built documents that left in this call, dropped once
    // the reply is surely in the caller's hands.
    std::vector<std::string> registros;
    std::map<DocumentoGeral*, std::string> registroDe;
    // The records of each DE of a batch of requests that left.
    std::map<DocumentoGeral*, std::vector<std::string>> registrosLote;
    // RPS sent again from what an unknown outcome kept: the name it is kept under.
    std::map<DocumentoGeral*, std::string> rpsGuardado;
    // RPS recorded as they left, by the name of their query.
    std::map<DocumentoGeral*, std::pair<std::string, std::string>> rpsEmEnvio;   // name, row
    // Why a stored document could not go (a setting), for the resend's reply.
    std::string recusaReenvio;
    // Logins made by this call, by token key: what the service refused, or "".
    std::map<std::string, std::string> loginsDaChamada;

    while (!trabalho.empty()) {
        GerenteComunica* passo = nullptr;
        DocumentoGeral* ultimoEntregue = nullptr;
        std::vector<DocumentoGeral*> entregues(trabalho.size(), nullptr);
        std::vector<bool> recusados(trabalho.size(), false);
        for (size_t k = 0; k < trabalho.size(); k++) {
            DocumentoGeral* d = trabalho[k];
            geral.buscaConfigEmpresa(d->CNPJ(), d->ambiente());
            DocumentoGeral* envio = d;
            ConversoesDocumento* conv = dynamic_cast<ConversoesDocumento*>(d);
            auto substitui = [&](DocumentoGeral* novo) {
                if (novo) {
                    criados.push_back(novo);
                    resultados.origem[novo] = d;
                }
                envio = novo;
            };
            if (conv && emitirEmContingencia == 1 && entre((int)d->tipo(), {DOC_NFCE, DOC_NFCE_CANCELAMENTO})) {
                if (tipoContingencia == 1) conv->passaContingencia(1);
                else if (tipoContingencia == 2) substitui(conv->converteSAT());
            } else if (conv && d->tipo() == DOC_NFCE && emitirMFE == 1 && d->ufPossuiMfeAtivo(d->UF())) {
                substitui(conv->converteMFE());
            }
            if (envio && emitirSAT > 0 && envio->tipo() == DOC_NFCE) {
                ConversoesDocumento* c2 = dynamic_cast<ConversoesDocumento*>(envio);
                if (c2) substitui(c2->converteSAT());
            }
            if (!envio) {
                // Its conversion refused it: nothing leaves, and the host
                // still gets this document's answer, naming the cause.
                if (d->codigoErro() == 0)
                    d->configuraErro(999, "Documento nao convertido em CF-e para o SAT/MFE: nada enviado ao dispositivo");
                ItemRetorno* item = new ItemRetorno(d->reciboErro(), d->codigoErro(), d->mensagemErro());
                item->setDocumentoOrigem(d);
                resultados.porDocumento[resultados.original(d)].push_back(item);
                recusados[k] = true;
                continue;
            }
            if (d->tipo() == DOC_NFSE && !d->estaPendente()) {
                // The RPS number is the host's: one the ledger knows left
                // already, and is answered by what is known of it, unsent.
                if (ItemRetorno* item = respostaRPSConhecido(d)) {
                    item->setDocumentoOrigem(d);
                    resultados.porDocumento[resultados.original(d)].push_back(item);
                    recusados[k] = true;
                    continue;
                }
            }
            if (!passo) passo = criaComunicador(envio);
            std::string recusa = passo ? recusaEnderecoServico(passo, envio) : std::string();
            if (recusa.empty() && passo) recusa = recusaCredenciaisLogin(passo, envio, cfg, loginsDaChamada);
            if (!recusa.empty()) {
                // A fault of the settings, not of the service: nothing is
                // numbered or kept, no window opens. A stored document stays
                // where it is for a pass after the setting is fixed.
                Logger.loga(Log::APP, Log::ERRO, 0, "GerenteDocumentos::enviaListaDocumentos - nada enviado: %s",
                            recusa.c_str());
                if (reenvio) {
                    recusaReenvio = recusa;
                } else {
                    if (d->codigoErro() == 0) d->configuraErro(999, recusa.c_str());
                    ItemRetorno* item = new ItemRetorno(d->reciboErro(), d->codigoErro(), d->mensagemErro());
                    item->setDocumentoOrigem(d);
                    resultados.porDocumento[resultados.original(d)].push_back(item);
                }
                recusados[k] = true;
                continue;
            }
            if (passo) {
                passo->setGeradorNumeroRandomico(geraNumeroRandomico);
                passo->setControleContingencia(contingencia.load());
                passo->setAntesDeSair([this, &registros, &registroDe, &registrosLote, &rpsEmEnvio,
                                       &rpsGuardado](DocumentoGeral* x) {
                    auto guardado = rpsGuardado.find(x);
                    if (guardado != rpsGuardado.end() && !guardaRPSIncerto(guardado->second, x->dados())) {
                        // Its row says when it last left: the query waits for
                        // this copy's processing too.
                        x->configuraErro(999, textoFalhaPendente(x->tipo()));
                        return false;
                    }
                    if (x->tipo() == DOC_NFSE && !x->estaPendente()) {
                        // Recorded before it leaves: a process that ends
                        // while the service holds it leaves its query to
                        // whoever settles next.
                        DocumentoGeral* consulta = x->pendente();   // the RPS's own
                        const std::string nome = consulta ? nomeRPSIncerto(consulta->docXML()) : std::string();
                        if (nome.empty()) return true;
                        std::string registro;
                        bool conhecido = false;
                        if (!registraRPSEmEnvio(nome, x->dados(), &registro, &conhecido)) {
                            // Another call sends the same RPS right now.
                            if (conhecido) rpsJaEnviado(x);
                            else x->configuraErro(999, textoFalhaPendente(x->tipo()));
                            return false;
                        }
                        rpsEmEnvio[x] = {nome, registro};
                        return true;
                    }
                    if (x->tipo() == DOC_DE_LOTE) {
                        std::vector<std::string>& r = registrosLote[x];
                        if (!registraLoteDE(grupoPendentes.le_diretorio_grupo(), x, &r)) return false;
                        registros.insert(registros.end(), r.begin(), r.end());
                        return true;
                    }
                    std::string c;
                    if (!gravaRegistroEnvio(grupoPendentes.le_diretorio_grupo(), x, &c)) return false;
                    if (!c.empty()) {
                        registros.push_back(c);
                        registroDe[x] = c;
                    }
                    return true;
                });
                passo->setGuardaEmitido([this](DocumentoRecibo* r) { return guardaCFeDispositivo(r); });
                if (ComunicaDispositivo* dispositivo = dynamic_cast<ComunicaDispositivo*>(passo))
                    defineCuponsResolvidos(dispositivo);
                passo->insereDocumento(envio);
                entregues[k] = envio;
                ultimoEntregue = envio;
            }
        }
        // A refused document is answered: it takes no further part.
        size_t restantes = 0;
        for (size_t k = 0; k < trabalho.size(); k++) {
            if (recusados[k]) continue;
            trabalho[restantes] = trabalho[k];
            entregues[restantes++] = entregues[k];
        }
        trabalho.resize(restantes);
        entregues.resize(restantes);
        if (passo && trabalho.empty()) {
            delete passo;
            passo = nullptr;
        }
        if (!passo) {
            if (trabalho.empty()) continue;
            Logger.loga(Log::APP, Log::ERRO, 0,
                        "GerenteDocumentos::enviaListaDocumentos - nenhum comunicador para o documento: descartado");
            trabalho.erase(trabalho.begin());
            continue;
        }
        if (com) {
            // A document answered again by the next pass, itself or through
            // what was made of it (the SAT CF-e of the fallback), keeps only
            // that answer: only the last pass's results reach the caller.
            std::set<DocumentoGeral*> naFila;
            for (DocumentoGeral* x : trabalho) naFila.insert(resultados.original(x));
            resultados.colhe(com, naFila);
            // What this pass answers for, the last one could not send: the
            // reply says why.
            passo->definePassagemAnterior(*com);
            delete com;
        }
        com = passo;

        Empresa* empresa = geral.empresa;
        paisDaChamada = Empresa::getPais(empresa);
        paisCorrente.store(paisDaChamada);
        if (!empresa && ultimoEntregue) {
            std::string texto;
            if (tipoParaguaio(ultimoEntregue->tipo())) {
                // A Paraguayan host reads Spanish, and the RUC says which company is missing.
                const DocumentoDE* de = dynamic_cast<const DocumentoDE*>(ultimoEntregue);
                const char* ruc = ultimoEntregue->CNPJ();
                if ((!ruc || !*ruc) && de && !de->rucNaoAceito().empty()) {
                    // It was given, but no RUC is that long: nothing to register.
                    texto = "Rechazo: NumRUCEmisor \"" + de->rucNaoAceito() +
                            "\" no es válido: un RUC tiene de 1 a 8 dígitos (el dígito verificador va en "
                            "NumRucDigitoVerificadorEmisor); ninguna empresa puede buscarse con él.";
                } else {
                    texto = empresaNoConfiguradaPY(ultimoEntregue);
                }
            } else {
                texto = geral.motivoEmpresaNaoConfigurada(ultimoEntregue->CNPJ(), ultimoEntregue->ambiente(),
                                                         ultimoEntregue->campoEmitenteAusente());
            }
            ultimoEntregue->configuraErro(999, texto.c_str());
        }

        // The login only matters to the cloud: a local contingency pass must
        // not wait for a service that is down.
        if (empresa && com->usaServico()) {
            char chave[160];
            snprintf(chave, sizeof chave, "KOVRENA_AUTH.AT%s%d", empresa->NUMERO_CADASTRO, empresa->AMBIENTE);
            if ((!cfg || !cfg->ParametroExiste(chave)) && !loginsDaChamada.count(chave))
                Autentica::buscaTokenAcesso(empresa->AMBIENTE, empresa->NUMERO_CADASTRO, empresa->CHAVEACESSSO,
                                            empresa->CHAVEPARCEIRO, empresa->getPais());
        }

        int codigo = com->executa(reenvio);
        int status = com->status();
        // The record of a document that left says durably that it is
        // abandoned (true also when it has none); false when it could not.
        auto abandonaRegistroDe = [&](DocumentoGeral* enviado) {
            auto r = registroDe.find(enviado);
            if (r == registroDe.end()) return true;
            std::string novo;
            if (!abandonaRegistroEnvio(r->second, &novo)) return false;
            std::replace(registros.begin(), registros.end(), r->second, novo);
            r->second = novo;
            return true;
        };
        // An NFC-e the offline handling below replaces by a contingency one
        // under a new number, or discards, after abandoning its record: a
        // document the authority may hold is settled that way. Any other is
        // kept as unknown.
        auto substituiSemDesfecho = [&](DocumentoGeral* x) {
            return !x->estaPendente() && !x->parametros().correcao && entre((int)x->tipo(), {DOC_NFCE, DOC_NFCE_CANCELAMENTO}) &&
                   autoIncrementa == 1 && tipoContingencia >= 0 && tipoContingencia <= 2;
        };
        // A document whose pending copy could not be kept: the host is told
        // it failed (999), so its row is abandoned first and nothing sends
        // it afterwards (its number is voided). Not abandoned, the row is
        // kept past the reply for a send, and the reply it has stays true.
        auto copiaFalhou = [&](DocumentoGeral* enviado) {
            if (!abandonaRegistroDe(enviado)) {
                auto r = registroDe.find(enviado);
                registros.erase(std::remove(registros.begin(), registros.end(), r->second), registros.end());
                return;
            }
            com->configuraRetornoDocumento(enviado, 999, textoFalhaPendente(enviado->tipo()), nullptr);
        };

        // The number a document took and never used goes for voiding,
        // durably, before the reply, which names it (item: the document's
        // answer, when it has one).
        auto inutilizaNumero = [&](DocumentoGeral* enviado, ItemRetorno* item) {
            auto r = registroDe.find(enviado);
            LinhaLivro linha;
            if (r == registroDe.end() ||
                !inutilizaRegistroEnvio(grupoPendentes.le_diretorio_grupo(), enviado, r->second, &linha))
                return;
            registros.erase(std::remove(registros.begin(), registros.end(), r->second), registros.end());
            registroDe.erase(r);
            if (!item) return;
            const std::string numero = numeroInutilizado(linha, tipoParaguaio(enviado->tipo()));
            const std::string texto = std::string(item->mensagem() ? item->mensagem() : "") + numero;
            // A reply without its documents (a refusal's, a failure's) says it too.
            const std::string lote = std::string(com->mensagem() ? com->mensagem() : "") + numero;
            const int codigoItem = item->status();
            com->configuraRetornoDocumento(enviado, codigoItem, texto.c_str(), nullptr);
            com->configuraRetorno(com->codigo(), lote.c_str());
        };

        std::vector<DocumentoGeral*> proxima;
        for (size_t k = 0; k < trabalho.size(); k++) {
            DocumentoGeral* d = trabalho[k];
            DocumentoGeral* enviado = entregues[k] ? entregues[k] : d;
            bool volta = false;
            auto reenfileira = [&](DocumentoGeral* x) {
                DocumentoGeral* o = resultados.original(x);
                if (reenfileirados.count(o)) {
                    Logger.loga(Log::APP, Log::ERRO, 0,
                                "GerenteDocumentos::enviaListaDocumentos - documento ja reenviado nesta chamada: mantem o retorno");
                    return;
                }
                reenfileirados.insert(o);
                proxima.push_back(x);
                if (x == d) volta = true;
            };

            if (com->quantidadeDocumentoRetornado() > 0 && status == GerenteComunica::STATUS_CONTINGENCIA_LOCAL) {
                // Only a document kept for later is pending: one answered
                // with an error was never emitted.
                if (guardadoLocal(itemDe(com, enviado))) {
                    DocumentoGeral* copia = d->pendente();
                    if (copia && inserePendente(copia) < 0) copiaFalhou(enviado);
                }
            }

            ItemRetorno* respondido = itemDe(com, enviado);
            auto emEnvio = rpsEmEnvio.find(enviado);
            if (emEnvio != rpsEmEnvio.end()) {
                // Never reached: nothing to tell anyone later. Answered: the
                // row goes once the host has the reply, so a host killed
                // before it kept the NFS-e leaves it to be asked for.
                if (foraDoArLote(status)) apagaRPSIncerto(emEnvio->second.first);
                else if (respondido && !respondido->flag(ItemRetorno::SITUACAO_INCERTA))
                    registros.push_back(emEnvio->second.second);
            }
            if (respondido && respondido->flag(ItemRetorno::CREDENCIAIS_RECUSADAS)) {
                // Refused before the service took it (its keys): a number
                // recorded for this send is voided; nothing else is kept.
                inutilizaNumero(enviado, respondido);
                continue;
            }
            auto doLote = registrosLote.find(enviado);
            if (respondido && respondido->flag(ItemRetorno::SITUACAO_INCERTA) && !cdcConsultavel(enviado).empty() &&
                !registroDe.count(enviado) && (doLote == registrosLote.end() || doLote->second.empty())) {
                // A DE that left without an answer read and without a
                // record: kept, marked as sent, for a query by its CDC;
                // never replaced on a guess. A stored one stays where it
                // is, marked before it left.
                if (!enviado->estaPendente()) guardaDEIncerto(enviado->pendente());
                continue;
            }
            if (respondido && respondido->flag(ItemRetorno::SITUACAO_INCERTA) && d->tipo() == DOC_NFSE &&
                !rpsGuardado.count(d)) {
                // An RPS whose outcome was not read has no send record: the
                // service's query for it is kept, never the RPS (it may be
                // there already); the RPS waits beside it, sent again only
                // when the query says the service never received it.
                // The query first, then the row that waits for it; a stored
                // RPS goes last, so that it is never sent blind again.
                DocumentoGeral* consulta = d->pendente();
                const std::string nome = consulta ? nomeRPSIncerto(consulta->docXML()) : std::string();
                const bool guardada = gravaPendenteVerificado(consulta, com, enviado, "consulta do RPS") >= 0;
                if (!nome.empty() && guardaRPSIncerto(nome, d->dados()) && guardada && d->estaPendente() && d->nome())
                    raizes.removeDocumento(d->nome());
                continue;
            }
            if (d->estaPendente() && d->tipo() == DOC_CONSULTA) {
                // The query of an RPS whose outcome was unknown: 217 says the
                // service never received it, and the RPS kept beside it goes
                // (once, in this call); only a receipt naming that RPS settles it.
                const std::string nome = nomeRPSIncerto(d->docXML());
                ReciboConsultaRPS recibo = RECIBO_RPS_NADA;
                std::unique_ptr<char, decltype(&free)> texto(nullptr, free);
                if (!nome.empty() && respondido && !respondido->flag(ItemRetorno::SITUACAO_INCERTA)) {
                    texto.reset(respondido->dadosDocumento());
                    recibo = reciboDaConsultaRPS(d->docXML(), texto.get());
                }
                RespostaLida lida;
                lida.codigo = respondido ? respondido->status() : com->codigo();
                lida.nomeia = recibo == RECIBO_RPS_OUTRO ? Nomeia::OUTRO
                              : recibo == RECIBO_RPS_NOMEIA ? Nomeia::ESTE : Nomeia::NINGUEM;
                lida.recibo = recibo == RECIBO_RPS_NOMEIA;
                // The RPS's last copy may still be in processing: then "never
                // received" is no reason to send it again.
                lida.emProcessamento = rpsEmProcessamento(nome);
                const Desfecho desf = desfecho(Estrada::CONSULTA_RPS, lida);
                const Leitura leitura = desf.leitura;
                const bool nuncaRecebido =
                    leitura == Leitura::NUNCA_RECEBIDA && (respondido || !foraDoArLote(status));
                DocumentoGeral* rps = nuncaRecebido ? leRPSIncerto(nome) : nullptr;
                if (rps) {
                    Logger.loga(Log::APP, Log::INFO, 2,
                                "GerenteDocumentos::enviaListaDocumentos - RPS nunca recebido pelo servico: enviado de novo");
                    rps->copiaParametros(d);
                    criados.push_back(rps);
                    resultados.origem[rps] = d;
                    rpsGuardado[rps] = nome;
                    reenfileira(rps);
                    continue;
                }
                if (!nome.empty() && respondido && !respondido->flag(ItemRetorno::SITUACAO_INCERTA) &&
                    !nuncaRecebido && !foraDoArLote(status)) {
                    if (leitura == Leitura::CONHECIDA) {
                        concluiRPSIncerto(nome, respondido->status(), texto.get());
                    } else {
                        // Another RPS's receipt, or none: nothing is known
                        // of this one; asked again at the next pass.
                        Logger.loga(Log::APP, Log::ERRO, 0,
                                    "GerenteDocumentos::enviaListaDocumentos - resposta da consulta nao nomeia o RPS "
                                    "(%d): mantido para a proxima consulta",
                                    respondido->status());
                        com->configuraRetornoDocumento(enviado, desf.codigo, desf.texto.c_str(), nullptr);
                        respondido->setFlag(ItemRetorno::SITUACAO_INCERTA);
                    }
                }
            }
            auto guardado = rpsGuardado.find(d);
            if (guardado != rpsGuardado.end() && respondido && !respondido->flag(ItemRetorno::SITUACAO_INCERTA) &&
                !foraDoArLote(status)) {
                std::unique_ptr<char, decltype(&free)> texto(respondido->dadosDocumento(), free);
                concluiRPSIncerto(guardado->second, respondido->status(), texto.get());
            }
            if (respondido && respondido->flag(ItemRetorno::INCERTO_NO_SERVICO) &&
                !respondido->flag(ItemRetorno::SITUACAO_INCERTA) && !substituiSemDesfecho(d)) {
                // The service took it and the authority's answer did not
                // come: it may be authorised. Nothing replaces it here, so
                // it is kept for a query by key, its number never voided on
                // a guess; the host must not sell it again.
                RespostaLida nenhuma;
                nenhuma.lida = false;
                nenhuma.falha = "o serviço respondeu " + std::to_string(respondido->status()) +
                                (respondido->mensagem() ? std::string(" ") + respondido->mensagem() : std::string());
                const Desfecho desf = desfecho(Estrada::ENVIO_BR, nenhuma);
                const std::string texto = std::string(respondido->status() == ItemRetorno::CODIGO_SITUACAO_INCERTA
                                                          ? "Timeout da SEFAZ: "
                                                          : "Falha do serviço depois de receber o documento: ") +
                                          desf.texto;
                com->configuraRetornoDocumento(enviado, desf.codigo, texto.c_str(), nullptr);
                respondido->setFlag(ItemRetorno::SITUACAO_INCERTA);
            }
            if (respondido && respondido->flag(ItemRetorno::SITUACAO_INCERTA)) {
                // It left and no answer came: neither substituted nor
                // discarded, it waits in the pending folder for a query by
                // key. Without that move its record stays for the query. A
                // CF-e sale has no record here: its communicator keeps it
                // (in the ledger) for the device's answer.
                // Each DE of a batch has its own record.
                std::vector<std::string> seus;
                if (doLote != registrosLote.end()) seus = doLote->second;
                auto r = registroDe.find(enviado);
                if (r != registroDe.end()) seus.push_back(r->second);
                // A stored input numbered by this send (or a stored batch):
                // its records now stand for it, so the input goes first.
                if (!seus.empty() && enviado->estaPendente() && enviado->nome())
                    raizes.removeDocumento(enviado->nome());
                for (const std::string& registro : seus) {
                    // Moved, its row is the pending file's mark; kept, it
                    // is settled by a query: delivery drops it either way.
                    pendenteIncerto(grupoPendentes.le_diretorio_grupo(), registro);
                    registros.erase(std::remove(registros.begin(), registros.end(), registro), registros.end());
                }
                continue;
            }
            const bool foraDoAr =
                status == GerenteComunica::STATUS_OFFLINE || status == GerenteComunica::STATUS_EMITIR_OFFLINE;
            // An NF-e has no contingency here: the host emits it anew; a
            // stored input numbered by this send is numbered anew at the
            // next pass. Either way the number it took is written for voiding.
            const bool numeroPerdido = (d->tipo() == DOC_NFE && !d->estaPendente()) ||
                                       (d->estaPendente() && registroDe.count(enviado));
            if (foraDoAr && numeroPerdido) {
                inutilizaNumero(enviado, d->estaPendente() ? nullptr : respondido);
                continue;
            }
            if (!d->estaPendente() && !d->parametros().correcao && foraDoAr) {
                ConversoesDocumento* conv = dynamic_cast<ConversoesDocumento*>(d);
                const int tipo = (int)d->tipo();
                RespostaLida lida;
                lida.codigo = codigo;
                // The codes that open the contingency window, and what a
                // host that emits again itself is told.
                const Desfecho janela = desfecho(Estrada::FORA_DO_AR, lida);
                const bool codigoOffline = janela.fixaRetorno();
                auto abreJanela = [&]() {
                    if (ControleContingencia* c = contingencia.load()) c->inicioContingencia();
                    const int c = janela.codigo;
                    // Told 999, the host emits that number again itself:
                    // its record goes, durably, before the reply, so no
                    // later pass sends it behind the host's back.
                    auto r = registroDe.find(enviado);
                    if (c == 999 && r != registroDe.end() && apagaRegistroEnvio(r->second, true)) {
                        registros.erase(std::remove(registros.begin(), registros.end(), r->second), registros.end());
                        registroDe.erase(r);
                    }
                    com->configuraRetornoDocumento(enviado, c, janela.texto.c_str(), nullptr);
                };
                // Before a replacement or a discard leaves, the record of the
                // document says durably that it is abandoned; false when it
                // could not, and then neither happens.
                auto abandona = [&]() { return abandonaRegistroDe(enviado); };
                auto gravaDescarte = [&]() {
                    if (autoIncrementa != 1 || !entre(tipo, {DOC_NFCE, DOC_NFCE_CANCELAMENTO})) return;
                    if (!abandona()) return;
                    DocumentoGeral* descarte = d->cancela();
                    if (!descarte) return;
                    gravaPendenteVerificado(descarte, com, enviado, "pedido de descarte");
                    if (descarte != d) delete descarte;
                };
                if (entre(tipo, {DOC_NFCE, DOC_NFCE_CANCELAMENTO, DOC_NFCE_OFFLINE})) {
                    int incrementa =
                        (codigo == 0 || ((codigoOffline || entre(codigo, {111, 201})) && autoIncrementa == 1)) ? 1 : 0;
                    if (codigoOffline && autoIncrementa == 0) {
                        abreJanela();
                    } else if (tipoContingencia == 0) {
                        gravaDescarte();
                    } else if (tipoContingencia == 1) {
                        if (autoIncrementa > 0 && (!incrementa || tipo == DOC_NFCE_OFFLINE || abandona())) {
                            if (conv && tipo != DOC_NFCE_OFFLINE) conv->passaContingencia(incrementa);
                            if (entre((int)d->tipo(), {DOC_NFCE_CONTINGENCIA, DOC_NFCE_OFFLINE})) reenfileira(d);
                        }
                    } else if (tipoContingencia == 2 && abandona()) {
                        gravaDescarte();
                        DocumentoGeral* sat = conv ? conv->converteSAT() : nullptr;
                        if (sat) {
                            criados.push_back(sat);
                            resultados.origem[sat] = d;
                            reenfileira(sat);
                        }
                    }
                } else if (tipo == DOC_NFSE) {
                    if (conv) conv->passaContingencia(1);
                    if (d->tipo() == DOC_NFSE_CONTINGENCIA) reenfileira(d);
                } else if (tipo == DOC_DE_ENVIOPY) {
                    int incrementa = (codigo == 0 || (codigoOffline && autoIncrementa == 1)) ? 1 : 0;
                    if (codigoOffline && autoIncrementa == 0) {
                        abreJanela();
                    } else if (tipoContingencia == 1 && conv && (!incrementa || abandona())) {
                        // Its record says it is abandoned before the
                        // contingency DE or the voiding of its number leaves.
                        conv->passaContingencia(incrementa);
                        DocumentoGeral* inut = conv->getDocInutilizacao();
                        DocumentoGeral* canc = conv->getDocCancelamento();
                        if (inut) {
                            if (incrementa) {
                                Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::enviaListaDocumentos - a inutilização SERÁ enviada ao Kovrena");
                                auto r = registroDe.find(enviado);
                                if (gravaPendenteVerificado(inut, com, enviado, "inutilizacao") >= 0 &&
                                    r != registroDe.end()) {
                                    // The number's voiding is kept: its
                                    // abandoned row would void it again.
                                    apagaRegistroEnvio(r->second);
                                    registros.erase(std::remove(registros.begin(), registros.end(), r->second),
                                                    registros.end());
                                    registroDe.erase(r);
                                }
                            } else {
                                Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::enviaListaDocumentos - a inutilização NÃO SERÁ enviada ao Kovrena");
                            }
                        }
                        if (canc) {
                            if (incrementa) {
                                Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::enviaListaDocumentos - o cancelamento SERÁ enviado ao Kovrena");
                                gravaPendenteVerificado(canc, com, enviado, "cancelamento");
                            } else {
                                Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::enviaListaDocumentos - o cancelamento NÃO SERÁ enviado ao Kovrena");
                            }
                        }
                        if (d->tipo() == DOC_DE_ENVIOPY_CONTINGENCIA) reenfileira(d);
                    }
                } else if (tipo == DOC_DE_LOTE && doLote != registrosLote.end() && !doLote->second.empty()) {
                    // Each DE of the host's batch has the record written
                    // before the attempt: each becomes a pending DE marked by
                    // it, asked for by its CDC before it goes again. The
                    // whole batch stored beside records a killed process left
                    // would go twice: once whole, once by its records.
                    for (const std::string& registro : doLote->second) {
                        pendenteIncerto(grupoPendentes.le_diretorio_grupo(), registro);
                        registros.erase(std::remove(registros.begin(), registros.end(), registro), registros.end());
                    }
                    pendenteParaguaio(com, enviado);
                } else if (!entre(tipo, {DOC_CONSULTA, DOC_NFE})) {
                    if (gravaPendenteVerificado(d->pendente(), nullptr, enviado, "copia pendente") < 0)
                        copiaFalhou(enviado);
                    else if (entre(tipo, {DOC_EVENTO_PY, DOC_EVENTO_LOTE_PY, DOC_DE_LOTE}))
                        pendenteParaguaio(com, enviado);
                }
            }
            (void)volta;
        }
        trabalho.swap(proxima);
    }

    if (!com && !recusaReenvio.empty() && resultados.porDocumento.empty()) com = new SoRecusas(recusaReenvio);
    if (!com && !resultados.porDocumento.empty()) {
        com = new SoRecusas();
        paisDaChamada = Empresa::getPais(geral.empresa);
        paisCorrente.store(paisDaChamada);
        for (DocumentoGeral* d : selecionados) {
            auto it = resultados.porDocumento.find(d);
            if (it == resultados.porDocumento.end() || it->second.empty()) continue;
            com->configuraRetorno(it->second.front()->status(), it->second.front()->mensagem());
            break;
        }
    }
    if (com) {
        int status = com->status();
        for (int j = 0; j < com->quantidadeDocumentoRetornado(); j++) {
            ItemRetorno* item = (ItemRetorno*)com->listaDocumentoRetorno()->peek(j);
            DocumentoGeral* recibo = com->documentoRetornado(j);
            if ((status == GerenteComunica::STATUS_EMITIDO_DISPOSITIVO ||
                 status == GerenteComunica::STATUS_FALHA_DISPOSITIVO) && recibo && recibo->tipo() == DOC_RECIBO &&
                !(item && item->flag(ItemRetorno::CUPOM_JA_GUARDADO))) {
                // The sale stands whatever happens here; a coupon that could
                // not be kept is reported in the log.
                guardaCFeDispositivo(static_cast<DocumentoRecibo*>(recibo));
            }
            bool imprimivel = status == GerenteComunica::STATUS_PROCESSADO ||
                              status == GerenteComunica::STATUS_EMITIDO_DISPOSITIVO ||
                              (status == GerenteComunica::STATUS_CONTINGENCIA_LOCAL && guardadoLocal(item));
            if (imprimir && imprimivel && !entre((int)tipoLote, {DOC_INTERNO_PY, DOC_CONSULTA, DOC_CONSULTA_PY}))
                imprimeRecibo(recibo);
        }
        // Every answer in input order: those of earlier passes, then this one's.
        resultados.colhe(com, std::set<DocumentoGeral*>());
        Fila* l = com->listaDocumentoRetorno();
        for (DocumentoGeral* d : selecionados) {
            auto it = resultados.porDocumento.find(d);
            if (it == resultados.porDocumento.end()) continue;
            for (ItemRetorno* i : it->second) l->put(i);
            resultados.porDocumento.erase(it);
        }
        for (ItemRetorno* i : resultados.semOrigem) l->put(i);
        resultados.semOrigem.clear();
        // A document that could not be kept as pending keeps its record,
        // settled later by a query.
        for (int j = 0; j < l->length(); j++) {
            ItemRetorno* i = (ItemRetorno*)l->peek(j);
            if (i && i->status() == 999 && falhaPendente(i->mensagem()))
                registros.clear();
        }
        for (DocumentoGeral* c : criados) com->adotaDocumento(c);
    } else {
        for (DocumentoGeral* c : criados) delete c;
    }

    // This call's own: another thread's emission changes the shared one
    // while this one waits on the service.
    if (pais) *pais = paisDaChamada;
    entregaAposRetorno(registros);
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::enviaListaDocumentos - RELEASE_MTX");
    b.unlock();
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::enviaListaDocumentos - fim");
    return com;
}
