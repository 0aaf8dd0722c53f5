#include "service/etapas_envio.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <initializer_list>
#include <memory>

#include "config/configura.h"
#include "config/controle_contingencia.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "documents/documento_geral.h"
#include "documents/documento_recibo.h"
#include "documents/item_retorno.h"
#include "documents/leitura_resposta.h"
#include "foundation/digitos.h"
#include "foundation/falhas.h"
#include "foundation/fila.h"
#include "foundation/log.h"
#include "ledger/gravacao_pendente.h"
#include "ledger/livro_numeros.h"
#include "service/consulta_cdc.h"
#include "service/conversoes_documento.h"
#include "service/documento_de.h"
#include "service/gerente_documentos.h"
#include "service/politica_contingencia.h"
#include "service/registro_envio.h"
#include "service/rps_incerto.h"
#include "transmission/autentica.h"
#include "transmission/comunica_kovrena.h"
#include "transmission/comunica_kovrena_json.h"
#include "transmission/comunica_sat.h"
#include "transmission/gerente_comunica.h"
#include "transmission/recusa_credenciais.h"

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

ItemRetorno* itemDe(GerenteComunica* com, DocumentoGeral* enviado) {
    Fila* l = com->listaDocumentoRetorno();
    for (int i = 0; i < l->length(); i++) {
        ItemRetorno* item = (ItemRetorno*)l->peek(i);
        if (item && item->getDocumentoOrigem() == enviado) return item;
    }
    return nullptr;
}

// Why the document's company could not be found. A Paraguayan host reads
// Spanish, and the RUC says which company is missing.
std::string empresaAusente(DocumentoGeral* d) {
    if (!tipoParaguaio(d->tipo()))
        return geral.motivoEmpresaNaoConfigurada(d->CNPJ(), d->ambiente(), d->campoEmitenteAusente());
    const DocumentoDE* de = dynamic_cast<const DocumentoDE*>(d);
    const char* ruc = d->CNPJ();
    if ((!ruc || !*ruc) && de && !de->rucNaoAceito().empty()) {
        // It was given, but no RUC is that long: nothing to register.
        return "Rechazo: NumRUCEmisor \"" + de->rucNaoAceito() +
               "\" no es válido: un RUC tiene de 1 a 8 dígitos (el dígito verificador va en "
               "NumRucDigitoVerificadorEmisor); ninguna empresa puede buscarse con él.";
    }
    return empresaNoConfiguradaPY(d);
}

}  // namespace

DocumentoGeral* EnvioLista::Resultados::original(DocumentoGeral* d) {
    for (int i = 0; i < 8 && d; i++) {
        auto it = origem.find(d);
        if (it == origem.end() || it->second == d) return d;
        d = it->second;
    }
    return d;
}

void EnvioLista::Resultados::colhe(GerenteComunica* com, const std::set<DocumentoGeral*>& aindaNaFila) {
    for (ItemRetorno* i : semOrigem) delete i;
    semOrigem.clear();
    while (ItemRetorno* item = (ItemRetorno*)com->listaDocumentoRetorno()->get()) {
        DocumentoGeral* o = item->getDocumentoOrigem() ? original(item->getDocumentoOrigem()) : nullptr;
        if (!o) semOrigem.push_back(item);
        else if (aindaNaFila.count(o)) delete item;
        else porDocumento[o].push_back(item);
    }
}

// The answer of a document refused before any pass took it.
void EnvioLista::Resultados::anota(DocumentoGeral* d, ItemRetorno* item) {
    item->setDocumentoOrigem(d);
    porDocumento[original(d)].push_back(item);
}

EnvioLista::Resultados::~Resultados() {
    for (auto& p : porDocumento)
        for (ItemRetorno* i : p.second) delete i;
    for (ItemRetorno* i : semOrigem) delete i;
}

EnvioLista::EnvioLista(GerenteDocumentos& g, Configura* c, const Ajustes& a, bool imprime, bool reenvia)
    : dono(g), cfg(c), ajustes(a), imprimir(imprime), reenvio(reenvia), paisDaChamada(g.paisCorrente.load()) {}

EnvioLista::~EnvioLista() {}

void EnvioLista::seleciona(Fila* documentos) {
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
    trabalho = selecionados;
}

// What goes in the document's place: itself, or what the settings convert
// it to (contingency, a CF-e for the MFE or the SAT); NULL when the
// conversion refused it.
DocumentoGeral* EnvioLista::converte(DocumentoGeral* d) {
    DocumentoGeral* envio = d;
    ConversoesDocumento* conv = dynamic_cast<ConversoesDocumento*>(d);
    auto substitui = [&](DocumentoGeral* novo) {
        if (novo) {
            criados.push_back(novo);
            resultados.origem[novo] = d;
        }
        envio = novo;
    };
    if (conv && ajustes.emitirEmContingencia == 1 && entre((int)d->tipo(), {DOC_NFCE, DOC_NFCE_CANCELAMENTO})) {
        if (ajustes.tipoContingencia == 1) conv->passaContingencia(1);
        else if (ajustes.tipoContingencia == 2) substitui(conv->converteSAT());
    } else if (conv && d->tipo() == DOC_NFCE && ajustes.emitirMFE == 1 && d->ufPossuiMfeAtivo(d->UF())) {
        substitui(conv->converteMFE());
    }
    if (envio && ajustes.emitirSAT > 0 && envio->tipo() == DOC_NFCE) {
        ConversoesDocumento* c2 = dynamic_cast<ConversoesDocumento*>(envio);
        if (c2) substitui(c2->converteSAT());
    }
    return envio;
}

// True when the document is answered without leaving: its conversion
// refused it, or its RPS number left already.
bool EnvioLista::recusaAntesDoEnvio(DocumentoGeral* d, DocumentoGeral* envio) {
    if (!envio) {
        // Its conversion refused it: nothing leaves, and the host still
        // gets this document's answer, naming the cause.
        if (d->codigoErro() == 0)
            d->configuraErro(999, "Documento nao convertido em CF-e para o SAT/MFE: nada enviado ao dispositivo");
        resultados.anota(d, new ItemRetorno(d->reciboErro(), d->codigoErro(), d->mensagemErro()));
        return true;
    }
    if (d->tipo() == DOC_NFSE && !rpsGuardado.count(d)) {
        // The RPS number is the host's: one the ledger knows left already,
        // and is answered by what is known of it, unsent (a stored one too:
        // a pass killed while the service held it left its row).
        if (ItemRetorno* item = respostaRPSConhecido(d)) {
            resultados.anota(d, item);
            return true;
        }
    }
    return false;
}

void EnvioLista::preparaComunicador(GerenteComunica* passo) {
    passo->setGeradorNumeroRandomico(geraNumeroRandomico);
    passo->setControleContingencia(dono.contingencia.load());
    passo->setAntesDeSair([this](DocumentoGeral* x) { return antesDeSair(x); });
    GerenteDocumentos* g = &dono;
    passo->setGuardaEmitido([g](DocumentoRecibo* r) { return g->guardaCFeDispositivo(r); });
    if (ComunicaDispositivo* dispositivo = dynamic_cast<ComunicaDispositivo*>(passo))
        dono.defineCuponsResolvidos(dispositivo);
}

// Each built document's record, before it leaves; false keeps it in.
bool EnvioLista::antesDeSair(DocumentoGeral* x) {
    auto guardado = rpsGuardado.find(x);
    if (guardado != rpsGuardado.end() && !guardaRPSIncerto(guardado->second, x->dados())) {
        // Its row says when it last left: the query waits for this copy's
        // processing too.
        x->configuraErro(999, textoFalhaPendente(x->tipo()));
        return false;
    }
    const char* pasta = dono.grupoPendentes.le_diretorio_grupo();
    if (x->tipo() == DOC_NFSE && guardado == rpsGuardado.end()) {
        // Recorded before it leaves: a process that ends while the service
        // holds it leaves its query to whoever settles next.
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
        if (!registraLoteDE(pasta, x, &r)) return false;
        registros.insert(registros.end(), r.begin(), r.end());
        return true;
    }
    std::string c;
    if (!gravaRegistroEnvio(pasta, x, &c)) return false;
    if (!c.empty()) {
        registros.push_back(c);
        registroDe[x] = c;
    }
    return true;
}

// Converts each document of the work queue and hands it to this pass's
// communicator (made for the first one that goes); a refused document is
// answered and leaves the queue. The pass, NULL when none was made.
GerenteComunica* EnvioLista::entrega(std::vector<DocumentoGeral*>& entregues, DocumentoGeral** ultimoEntregue) {
    GerenteComunica* passo = nullptr;
    size_t restantes = 0;
    for (DocumentoGeral* d : trabalho) {
        geral.buscaConfigEmpresa(d->CNPJ(), d->ambiente());
        DocumentoGeral* envio = converte(d);
        if (recusaAntesDoEnvio(d, envio)) continue;
        if (!passo) passo = dono.criaComunicador(envio);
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
                resultados.anota(d, new ItemRetorno(d->reciboErro(), d->codigoErro(), d->mensagemErro()));
            }
            continue;
        }
        if (passo) {
            preparaComunicador(passo);
            passo->insereDocumento(envio);
            *ultimoEntregue = envio;
        }
        trabalho[restantes] = d;
        entregues[restantes++] = passo ? envio : nullptr;
    }
    trabalho.resize(restantes);
    entregues.resize(restantes);
    return passo;
}

// The pass becomes the call's communicator, the last one's answers kept
// for the documents it finished; false when nothing is sent this time.
bool EnvioLista::assumePasso(GerenteComunica* passo) {
    if (passo && trabalho.empty()) {
        delete passo;
        passo = nullptr;
    }
    if (!passo) {
        if (trabalho.empty()) return false;
        Logger.loga(Log::APP, Log::ERRO, 0, "EnvioLista::assumePasso - nenhum comunicador para o documento: descartado");
        trabalho.erase(trabalho.begin());
        return false;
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
    return true;
}

// The pass's company: its country, the cause when it is missing, and its
// login when none is stored.
void EnvioLista::empresaDoPasso(DocumentoGeral* ultimoEntregue) {
    Empresa* empresa = geral.empresa;
    paisDaChamada = Empresa::getPais(empresa);
    dono.paisCorrente.store(paisDaChamada);
    if (!empresa && ultimoEntregue) ultimoEntregue->configuraErro(999, empresaAusente(ultimoEntregue).c_str());
    // The login only matters to the cloud: a local contingency pass must
    // not wait for a service that is down.
    if (empresa && com->usaServico()) {
        char chave[160];
        snprintf(chave, sizeof chave, "KOVRENA_AUTH.AT%s%d", empresa->NUMERO_CADASTRO, empresa->AMBIENTE);
        if ((!cfg || !cfg->ParametroExiste(chave)) && !loginsDaChamada.count(chave))
            Autentica::buscaTokenAcesso(empresa->AMBIENTE, empresa->NUMERO_CADASTRO, empresa->CHAVEACESSSO,
                                        empresa->CHAVEPARCEIRO, empresa->getPais());
    }
}

bool EnvioLista::passagem() {
    if (trabalho.empty()) return false;
    std::vector<DocumentoGeral*> entregues(trabalho.size(), nullptr);
    DocumentoGeral* ultimoEntregue = nullptr;
    GerenteComunica* passo = entrega(entregues, &ultimoEntregue);
    if (!assumePasso(passo)) return !trabalho.empty();
    empresaDoPasso(ultimoEntregue);
    codigoPasso = com->executa(reenvio);
    statusPasso = com->status();
    proxima.clear();
    for (size_t k = 0; k < trabalho.size(); k++) liquida(trabalho[k], entregues[k] ? entregues[k] : trabalho[k]);
    trabalho.swap(proxima);
    return !trabalho.empty();
}

void EnvioLista::esqueceRegistro(const std::string& registro) {
    registros.erase(std::remove(registros.begin(), registros.end(), registro), registros.end());
}

// The record of a document that left says durably that it is abandoned
// (true also when it has none); false when it could not.
bool EnvioLista::abandonaRegistroDe(DocumentoGeral* enviado) {
    auto r = registroDe.find(enviado);
    if (r == registroDe.end()) return true;
    std::string novo;
    if (!abandonaRegistroEnvio(r->second, &novo)) return false;
    std::replace(registros.begin(), registros.end(), r->second, novo);
    r->second = novo;
    return true;
}

// An NFC-e the offline handling replaces by a contingency one under a new
// number, or discards, after abandoning its record: a document the
// authority may hold is settled that way. Any other is kept as unknown.
bool EnvioLista::substituiSemDesfecho(DocumentoGeral* x) const {
    return !x->estaPendente() && !x->parametros().correcao &&
           entre((int)x->tipo(), {DOC_NFCE, DOC_NFCE_CANCELAMENTO}) && ajustes.autoIncrementa == 1 &&
           ajustes.tipoContingencia >= 0 && ajustes.tipoContingencia <= 2;
}

// A document whose pending copy could not be kept: the host is told it
// failed (999), so its row is abandoned first and nothing sends it
// afterwards (its number is voided). Not abandoned, the row is kept past
// the reply for a send, and the reply it has stays true.
void EnvioLista::copiaFalhou(DocumentoGeral* enviado) {
    if (!abandonaRegistroDe(enviado)) {
        esqueceRegistro(registroDe.find(enviado)->second);
        return;
    }
    com->configuraRetornoDocumento(enviado, 999, textoFalhaPendente(enviado->tipo()), nullptr);
}

// The number a document took and never used goes for voiding, durably,
// before the reply, which names it (item: the document's answer, when it
// has one).
void EnvioLista::inutilizaNumero(DocumentoGeral* enviado, ItemRetorno* item) {
    auto r = registroDe.find(enviado);
    LinhaLivro linha;
    if (r == registroDe.end() ||
        !inutilizaRegistroEnvio(dono.grupoPendentes.le_diretorio_grupo(), enviado, r->second, &linha))
        return;
    esqueceRegistro(r->second);
    registroDe.erase(r);
    if (!item) return;
    const std::string numero = numeroInutilizado(linha, tipoParaguaio(enviado->tipo()));
    const std::string texto = std::string(item->mensagem() ? item->mensagem() : "") + numero;
    // A reply without its documents (a refusal's, a failure's) says it too.
    const std::string lote = std::string(com->mensagem() ? com->mensagem() : "") + numero;
    const int codigoItem = item->status();
    com->configuraRetornoDocumento(enviado, codigoItem, texto.c_str(), nullptr);
    com->configuraRetorno(com->codigo(), lote.c_str());
}

// Into the next pass, once per input document in this call.
void EnvioLista::reenfileira(DocumentoGeral* x) {
    DocumentoGeral* o = resultados.original(x);
    if (reenfileirados.count(o)) {
        Logger.loga(Log::APP, Log::ERRO, 0,
                    "EnvioLista::reenfileira - documento ja reenviado nesta chamada: mantem o retorno");
        return;
    }
    reenfileirados.insert(o);
    proxima.push_back(x);
}

// One document of the pass by its answer (enviado: what left in its place).
void EnvioLista::liquida(DocumentoGeral* d, DocumentoGeral* enviado) {
    if (com->quantidadeDocumentoRetornado() > 0 && statusPasso == GerenteComunica::STATUS_CONTINGENCIA_LOCAL) {
        // Only a document kept for later is pending: one answered with an
        // error was never emitted.
        if (guardadoLocal(itemDe(com, enviado))) {
            DocumentoGeral* copia = d->pendente();
            if (copia && dono.inserePendente(copia) < 0) copiaFalhou(enviado);
        }
    }
    ItemRetorno* respondido = itemDe(com, enviado);
    auto emEnvio = rpsEmEnvio.find(enviado);
    if (emEnvio != rpsEmEnvio.end()) {
        // Never reached: nothing to tell anyone later. Answered: the row
        // goes once the host has the reply, so a host killed before it
        // kept the NFS-e leaves it to be asked for.
        // A stored RPS issued keeps its NFS-e in its row: its file, should
        // it outlive the pass, is never sent again.
        if (foraDoArLote(statusPasso)) {
            apagaRPSIncerto(emEnvio->second.first);
        } else if (respondido && !respondido->flag(ItemRetorno::SITUACAO_INCERTA)) {
            std::unique_ptr<char, decltype(&free)> recibo(
                enviado->estaPendente() ? respondido->dadosDocumento() : nullptr, free);
            if (!resolveRPSEmitido(emEnvio->second.first, respondido->status(), recibo.get()))
                registros.push_back(emEnvio->second.second);
        }
    }
    if (respondido && respondido->flag(ItemRetorno::CREDENCIAIS_RECUSADAS)) {
        // Refused before the service took it (its keys): a number recorded
        // for this send is voided; nothing else is kept.
        inutilizaNumero(enviado, respondido);
        return;
    }
    if (liquidaSemResposta(d, enviado, respondido)) return;
    if (d->estaPendente() && d->tipo() == DOC_CONSULTA && liquidaConsultaRPS(d, enviado, respondido)) return;
    auto guardado = rpsGuardado.find(d);
    if (guardado != rpsGuardado.end() && respondido && !respondido->flag(ItemRetorno::SITUACAO_INCERTA) &&
        !foraDoArLote(statusPasso)) {
        std::unique_ptr<char, decltype(&free)> texto(respondido->dadosDocumento(), free);
        concluiRPSIncerto(guardado->second, respondido->status(), texto.get());
    }
    marcaIncertoNoServico(d, enviado, respondido);
    if (respondido && respondido->flag(ItemRetorno::SITUACAO_INCERTA)) {
        guardaIncerto(enviado);
        return;
    }
    const bool foraDoAr = foraDoArLote(statusPasso);
    // An NF-e has no contingency here: the host emits it anew; a stored
    // input numbered by this send is numbered anew at the next pass.
    // Either way the number it took is written for voiding.
    const bool numeroPerdido =
        (d->tipo() == DOC_NFE && !d->estaPendente()) || (d->estaPendente() && registroDe.count(enviado));
    if (foraDoAr && numeroPerdido) {
        inutilizaNumero(enviado, d->estaPendente() ? nullptr : respondido);
        return;
    }
    if (!d->estaPendente() && !d->parametros().correcao && foraDoAr) aplicaContingencia(d, enviado);
}

// A DE or an RPS that left without an answer read and without a record of
// its own; true when settled so.
bool EnvioLista::liquidaSemResposta(DocumentoGeral* d, DocumentoGeral* enviado, ItemRetorno* respondido) {
    if (!respondido || !respondido->flag(ItemRetorno::SITUACAO_INCERTA)) return false;
    auto doLote = registrosLote.find(enviado);
    if (!cdcConsultavel(enviado).empty() && !registroDe.count(enviado) &&
        (doLote == registrosLote.end() || doLote->second.empty())) {
        // Kept, marked as sent, for a query by its CDC; never replaced on a
        // guess. A stored one stays where it is, marked before it left.
        if (!enviado->estaPendente()) dono.guardaDEIncerto(enviado->pendente());
        return true;
    }
    if (d->tipo() != DOC_NFSE || rpsGuardado.count(d)) return false;
    // An RPS whose outcome was not read has no send record: the service's
    // query for it is kept, never the RPS (it may be there already); the
    // RPS waits beside it, sent again only when the query says the service
    // never received it. The query first, then the row that waits for it;
    // a stored RPS goes last, so that it is never sent blind again.
    DocumentoGeral* consulta = d->pendente();
    const std::string nome = consulta ? nomeRPSIncerto(consulta->docXML()) : std::string();
    const bool guardada = dono.gravaPendenteVerificado(consulta, com, enviado, "consulta do RPS") >= 0;
    if (!nome.empty() && guardaRPSIncerto(nome, d->dados()) && guardada && d->estaPendente() && d->nome())
        dono.raizes.removeDocumento(d->nome());
    return true;
}

// The query of an RPS whose outcome was unknown: 217 says the service
// never received it, and the RPS kept beside it goes (once, in this call);
// only a receipt naming that RPS settles it. True when the RPS goes.
bool EnvioLista::liquidaConsultaRPS(DocumentoGeral* d, DocumentoGeral* enviado, ItemRetorno* respondido) {
    const std::string nome = nomeRPSIncerto(d->docXML());
    const bool lido = !nome.empty() && respondido && !respondido->flag(ItemRetorno::SITUACAO_INCERTA);
    ReciboConsultaRPS recibo = RECIBO_RPS_NADA;
    std::unique_ptr<char, decltype(&free)> texto(nullptr, free);
    if (lido) {
        texto.reset(respondido->dadosDocumento());
        recibo = reciboDaConsultaRPS(d->docXML(), texto.get());
    }
    RespostaLida lida;
    lida.codigo = respondido ? respondido->status() : com->codigo();
    lida.nomeia = recibo == RECIBO_RPS_OUTRO ? Nomeia::OUTRO : recibo == RECIBO_RPS_NOMEIA ? Nomeia::ESTE : Nomeia::NINGUEM;
    lida.recibo = recibo == RECIBO_RPS_NOMEIA;
    // The RPS's last copy may still be in processing: then "never
    // received" is no reason to send it again.
    lida.emProcessamento = rpsEmProcessamento(nome);
    const Desfecho desf = desfecho(Estrada::CONSULTA_RPS, lida);
    const bool nuncaRecebido = desf.leitura == Leitura::NUNCA_RECEBIDA && (respondido || !foraDoArLote(statusPasso));
    if (DocumentoGeral* rps = nuncaRecebido ? leRPSIncerto(nome) : nullptr) {
        Logger.loga(Log::APP, Log::INFO, 2, "EnvioLista::liquidaConsultaRPS - RPS nunca recebido pelo servico: enviado de novo");
        rps->copiaParametros(d);
        criados.push_back(rps);
        resultados.origem[rps] = d;
        rpsGuardado[rps] = nome;
        reenfileira(rps);
        return true;
    }
    if (!lido || nuncaRecebido || foraDoArLote(statusPasso)) return false;
    if (desf.leitura == Leitura::CONHECIDA) {
        concluiRPSIncerto(nome, respondido->status(), texto.get());
        return false;
    }
    // Another RPS's receipt, or none: nothing is known of this one; asked
    // again at the next pass.
    Logger.loga(Log::APP, Log::ERRO, 0,
                "EnvioLista::liquidaConsultaRPS - resposta da consulta nao nomeia o RPS (%d): mantido para a proxima "
                "consulta",
                respondido->status());
    com->configuraRetornoDocumento(enviado, desf.codigo, desf.texto.c_str(), nullptr);
    respondido->setFlag(ItemRetorno::SITUACAO_INCERTA);
    return false;
}

// The service took it and the authority's answer did not come: it may be
// authorised. Unless the offline handling replaces it, it is kept for a
// query by key, its number never voided on a guess; the host must not sell
// it again.
void EnvioLista::marcaIncertoNoServico(DocumentoGeral* d, DocumentoGeral* enviado, ItemRetorno* respondido) {
    if (!respondido || !respondido->flag(ItemRetorno::INCERTO_NO_SERVICO) ||
        respondido->flag(ItemRetorno::SITUACAO_INCERTA) || substituiSemDesfecho(d))
        return;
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

// It left and no answer came: neither substituted nor discarded, it waits
// in the pending folder for a query by key. Without that move its record
// stays for the query. A CF-e sale has no record here: its communicator
// keeps it (in the ledger) for the device's answer. Each DE of a batch has
// its own record.
void EnvioLista::guardaIncerto(DocumentoGeral* enviado) {
    std::vector<std::string> seus;
    auto doLote = registrosLote.find(enviado);
    if (doLote != registrosLote.end()) seus = doLote->second;
    auto r = registroDe.find(enviado);
    if (r != registroDe.end()) seus.push_back(r->second);
    // A stored input numbered by this send (or a stored batch): its records
    // now stand for it, so the input goes first.
    if (!seus.empty() && enviado->estaPendente() && enviado->nome()) dono.raizes.removeDocumento(enviado->nome());
    for (const std::string& registro : seus) {
        // Moved, its row is the pending file's mark; kept, it is settled
        // by a query: delivery drops it either way.
        pendenteIncerto(dono.grupoPendentes.le_diretorio_grupo(), registro);
        esqueceRegistro(registro);
    }
}

// A document handed in now whose pass did not reach the service, by the
// contingency policy.
void EnvioLista::aplicaContingencia(DocumentoGeral* d, DocumentoGeral* enviado) {
    RespostaLida lida;
    lida.codigo = codigoPasso;
    // The codes that open the contingency window, and what a host that
    // emits again itself is told.
    const Desfecho janela = desfecho(Estrada::FORA_DO_AR, lida);
    const AcaoContingencia acao =
        acaoContingencia(d->tipo(), ajustes.tipoContingencia, ajustes.autoIncrementa, codigoPasso);
    switch (acao) {
        case AcaoContingencia::NADA:
            return;
        case AcaoContingencia::ABRE_JANELA:
            return abreJanela(enviado, janela);
        case AcaoContingencia::DESCARTA:
            return descarta(d, enviado);
        case AcaoContingencia::CONTINGENCIA_MESMO_NUMERO:
        case AcaoContingencia::CONTINGENCIA_NOVO_NUMERO: {
            const int incrementa = acao == AcaoContingencia::CONTINGENCIA_NOVO_NUMERO ? 1 : 0;
            if (d->tipo() == DOC_DE_ENVIOPY) return passaContingenciaDE(d, enviado, incrementa);
            return passaContingencia(d, enviado, incrementa);
        }
        case AcaoContingencia::CONTINGENCIA_RPS:
            if (ConversoesDocumento* conv = dynamic_cast<ConversoesDocumento*>(d)) conv->passaContingencia(1);
            if (d->tipo() == DOC_NFSE_CONTINGENCIA) reenfileira(d);
            return;
        case AcaoContingencia::REENVIA:
            return reenfileira(d);
        case AcaoContingencia::SAT:
        case AcaoContingencia::SAT_COM_DESCARTE:
            return converteSAT(d, enviado, acao == AcaoContingencia::SAT_COM_DESCARTE);
        case AcaoContingencia::LOTE_DE:
            if (pendentesDoLote(enviado)) return;
            return guardaCopia(d, enviado);
        case AcaoContingencia::GUARDA_COPIA:
            return guardaCopia(d, enviado);
    }
}

void EnvioLista::abreJanela(DocumentoGeral* enviado, const Desfecho& janela) {
    if (ControleContingencia* c = dono.contingencia.load()) c->inicioContingencia();
    const int c = janela.codigo;
    // Told 999, the host emits that number again itself: its record goes,
    // durably, before the reply, so no later pass sends it behind the
    // host's back.
    auto r = registroDe.find(enviado);
    if (c == 999 && r != registroDe.end() && apagaRegistroEnvio(r->second, true)) {
        esqueceRegistro(r->second);
        registroDe.erase(r);
    }
    com->configuraRetornoDocumento(enviado, c, janela.texto.c_str(), nullptr);
}

// Before a replacement or a discard leaves, the record of the document says
// durably that it is abandoned; when it could not, neither happens.
void EnvioLista::descarta(DocumentoGeral* d, DocumentoGeral* enviado) {
    if (!abandonaRegistroDe(enviado)) return;
    DocumentoGeral* descarte = d->cancela();
    if (!descarte) return;
    dono.gravaPendenteVerificado(descarte, com, enviado, "pedido de descarte");
    if (descarte != d) delete descarte;
}

void EnvioLista::passaContingencia(DocumentoGeral* d, DocumentoGeral* enviado, int incrementa) {
    if (incrementa && !abandonaRegistroDe(enviado)) return;
    if (ConversoesDocumento* conv = dynamic_cast<ConversoesDocumento*>(d)) conv->passaContingencia(incrementa);
    if (entre((int)d->tipo(), {DOC_NFCE_CONTINGENCIA, DOC_NFCE_OFFLINE})) reenfileira(d);
}

// Its record says it is abandoned before the contingency DE or the voiding
// of its number leaves.
void EnvioLista::passaContingenciaDE(DocumentoGeral* d, DocumentoGeral* enviado, int incrementa) {
    ConversoesDocumento* conv = dynamic_cast<ConversoesDocumento*>(d);
    if (!conv || (incrementa && !abandonaRegistroDe(enviado))) return;
    conv->passaContingencia(incrementa);
    DocumentoGeral* inut = conv->getDocInutilizacao();
    DocumentoGeral* canc = conv->getDocCancelamento();
    if (inut && incrementa) {
        Logger.loga(Log::APP, Log::INFO, 2, "EnvioLista::passaContingenciaDE - a inutilização SERÁ enviada ao Kovrena");
        auto r = registroDe.find(enviado);
        const bool guardada = dono.gravaPendenteVerificado(inut, com, enviado, "inutilizacao") >= 0;
        if (guardada && r != registroDe.end()) {
            // The number's voiding is kept: its abandoned row would void it again.
            apagaRegistroEnvio(r->second);
            esqueceRegistro(r->second);
            registroDe.erase(r);
        } else if (r != registroDe.end()) {
            // Not kept: the abandoned row outlives the reply, and the
            // settlement voids its number.
            esqueceRegistro(r->second);
        }
    } else if (inut) {
        Logger.loga(Log::APP, Log::INFO, 2, "EnvioLista::passaContingenciaDE - a inutilização NÃO SERÁ enviada ao Kovrena");
    }
    if (canc && incrementa) {
        Logger.loga(Log::APP, Log::INFO, 2, "EnvioLista::passaContingenciaDE - o cancelamento SERÁ enviado ao Kovrena");
        dono.gravaPendenteVerificado(canc, com, enviado, "cancelamento");
    } else if (canc) {
        Logger.loga(Log::APP, Log::INFO, 2, "EnvioLista::passaContingenciaDE - o cancelamento NÃO SERÁ enviado ao Kovrena");
    }
    if (d->tipo() == DOC_DE_ENVIOPY_CONTINGENCIA) reenfileira(d);
}

void EnvioLista::converteSAT(DocumentoGeral* d, DocumentoGeral* enviado, bool comDescarte) {
    if (!abandonaRegistroDe(enviado)) return;
    if (comDescarte) descarta(d, enviado);
    ConversoesDocumento* conv = dynamic_cast<ConversoesDocumento*>(d);
    DocumentoGeral* sat = conv ? conv->converteSAT() : nullptr;
    if (!sat) return;
    criados.push_back(sat);
    resultados.origem[sat] = d;
    reenfileira(sat);
}

// Each DE of the host's batch has the record written before the attempt:
// each becomes a pending DE marked by it, asked for by its CDC before it
// goes again. The whole batch stored beside records a killed process left
// would go twice: once whole, once by its records. False when it has none.
bool EnvioLista::pendentesDoLote(DocumentoGeral* enviado) {
    auto doLote = registrosLote.find(enviado);
    if (doLote == registrosLote.end() || doLote->second.empty()) return false;
    for (const std::string& registro : doLote->second) {
        pendenteIncerto(dono.grupoPendentes.le_diretorio_grupo(), registro);
        esqueceRegistro(registro);
    }
    pendenteParaguaio(com, enviado);
    return true;
}

void EnvioLista::guardaCopia(DocumentoGeral* d, DocumentoGeral* enviado) {
    if (dono.gravaPendenteVerificado(d->pendente(), nullptr, enviado, "copia pendente") < 0)
        copiaFalhou(enviado);
    else if (entre((int)d->tipo(), {DOC_EVENTO_PY, DOC_EVENTO_LOTE_PY, DOC_DE_LOTE}))
        pendenteParaguaio(com, enviado);
}

// Each device coupon kept for the export, and each printable receipt printed.
void EnvioLista::guardaEImprime(bool imprime) {
    const int status = com->status();
    for (int j = 0; j < com->quantidadeDocumentoRetornado(); j++) {
        ItemRetorno* item = (ItemRetorno*)com->listaDocumentoRetorno()->peek(j);
        DocumentoGeral* recibo = com->documentoRetornado(j);
        if ((status == GerenteComunica::STATUS_EMITIDO_DISPOSITIVO ||
             status == GerenteComunica::STATUS_FALHA_DISPOSITIVO) &&
            recibo && recibo->tipo() == DOC_RECIBO && !(item && item->flag(ItemRetorno::CUPOM_JA_GUARDADO))) {
            // The sale stands whatever happens here; a coupon that could not
            // be kept is reported in the log.
            dono.guardaCFeDispositivo(static_cast<DocumentoRecibo*>(recibo));
        }
        bool imprimivel = status == GerenteComunica::STATUS_PROCESSADO ||
                          status == GerenteComunica::STATUS_EMITIDO_DISPOSITIVO ||
                          (status == GerenteComunica::STATUS_CONTINGENCIA_LOCAL && guardadoLocal(item));
        if (imprime && imprimivel && !entre((int)tipoLote, {DOC_INTERNO_PY, DOC_CONSULTA, DOC_CONSULTA_PY}))
            dono.imprimeRecibo(recibo);
    }
}

// Every answer in input order: those of earlier passes, then this one's.
void EnvioLista::ordenaRespostas() {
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
        if (i && i->status() == 999 && falhaPendente(i->mensagem())) registros.clear();
    }
}

GerenteComunica* EnvioLista::conclui() {
    if (!com && !recusaReenvio.empty() && resultados.porDocumento.empty()) com = new SoRecusas(recusaReenvio);
    if (!com && !resultados.porDocumento.empty()) {
        com = new SoRecusas();
        paisDaChamada = Empresa::getPais(geral.empresa);
        dono.paisCorrente.store(paisDaChamada);
        for (DocumentoGeral* d : selecionados) {
            auto it = resultados.porDocumento.find(d);
            if (it == resultados.porDocumento.end() || it->second.empty()) continue;
            com->configuraRetorno(it->second.front()->status(), it->second.front()->mensagem());
            break;
        }
    }
    if (!com) {
        for (DocumentoGeral* c : criados) delete c;
        return nullptr;
    }
    guardaEImprime(imprimir);
    ordenaRespostas();
    for (DocumentoGeral* c : criados) com->adotaDocumento(c);
    return com;
}
