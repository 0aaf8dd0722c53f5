// The resend pass's steps: select, read back, ask before sending, send,
// settle.
#include "service/passagem_reenvio.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <memory>

#include "config/alertas.h"
#include "config/estado.h"
#include "documents/documento_geral.h"
#include "documents/documento_recibo.h"
#include "documents/item_retorno.h"
#include "foundation/datahora.h"
#include "foundation/fila.h"
#include "foundation/log.h"
#include "foundation/texto.h"
#include "foundation/threads.h"
#include "ledger/documento.h"
#include "ledger/gerencia_grupos.h"
#include "ledger/gravacao_pendente.h"
#include "ledger/pastas_pendentes.h"
#include "service/consulta_cdc.h"
#include "service/documento_generico.h"
#include "service/documento_nfce.h"
#include "service/envio_marcado.h"
#include "service/gerente_documentos.h"
#include "service/rps_incerto.h"
#include "transmission/comunica_kovrena_json.h"
#include "transmission/gerente_comunica.h"

namespace {

const unsigned long ORCAMENTO_PASSO_SEGUNDOS = 60;
// A caller's pass: about 150 documents at the pause below.
const unsigned long ORCAMENTO_CHAMADOR_SEGUNDOS = 300;
const unsigned long PAUSA_APOS_ENVIO_MS = 2000;

// What an answer read for a stored document says of it, by its country's
// road (see leResposta); recibo: the receipt's text (NULL: none). A
// receipt answers only for the document it names: a Paraguayan one by CDC,
// a Brazilian one by access key (item: the send's answer, when there is
// one). A discard or a voiding reads as an event.
Leitura leituraDoEnvio(DocumentoGeral* d, int status, int codigoLote, const char* recibo, ItemRetorno* item = nullptr) {
    RespostaLida r;
    r.codigo = status;
    r.codigoLote = codigoLote;
    r.recibo = recibo != nullptr;
    const bool py = d && tipoParaguaio(d->tipo());
    if (py) r.nomeia = reciboNomeiaCDC(recibo, cdcConsultavel(d));
    DocumentoRecibo* doRecibo = item ? dynamic_cast<DocumentoRecibo*>(item->documento()) : nullptr;
    if (doRecibo && d && !py) r.nomeia = doRecibo->nomeiaChave(chaveConsultavel(d));
    const bool evento = d && (d->tipo() == DOC_DESCARTA || d->tipo() == DOC_INUTILIZACAO);
    return leResposta(py ? Estrada::ENVIO_PY : evento ? Estrada::EVENTO_BR : Estrada::ENVIO_BR, r);
}

std::string textoResultado(int codigo, const char* mensagem) {
    std::string r = "\n<Resultado><Codigo>" + std::to_string(codigo) + "</Codigo><Mensagem>";
    // The message comes from the service: it is escaped so that the file
    // stays well-formed for whoever reads the error folder.
    for (const char* p = mensagem ? mensagem : ""; *p; p++) {
        switch (*p) {
            case '<': r += "&lt;"; break;
            case '>': r += "&gt;"; break;
            case '&': r += "&amp;"; break;
            default: r += *p;
        }
    }
    return r + "</Mensagem></Resultado>";
}

void alertaIdade(DocumentoGeral* d) {
    Relogio* emissao = d->dataEmissao();
    if (!emissao || !emissao->definido()) return;
    Relogio agora;
    agora.atual();
    long long idade = (long long)agora.segundos() - (long long)emissao->segundos();
    const char* prazo = idade > 86400 ? "mais de 1 dia pendente" : idade > 43200 ? "mais de 12 horas pendente" : nullptr;
    if (!prazo) return;
    switch (d->tipo()) {
        case DOC_NFCE:
        case DOC_NFCE_CONTINGENCIA:
        case DOC_NFE: {
            DocumentoNFCe* n = dynamic_cast<DocumentoNFCe*>(d);
            char* chave = n ? n->chave() : nullptr;
            alertaGlobal.insere(0, "Documento %s com chave %s - %s", d->descricaoTipo(), chave ? chave : "", prazo);
            break;
        }
        case DOC_NFSE:
        case DOC_NFSE_CONTINGENCIA:
            alertaGlobal.insere(0, "Documento %s - %s", d->descricaoTipo(), prazo);
            break;
        default:
            break;
    }
}

// The receipt of a stored document the service has taken, kept beside its
// root before the file goes (see guardaAutorizado); *guardado: its path.
bool guardaRecibo(const std::string& caminho, const char* recibo, std::string* guardado) {
    const std::string c = expandePendentes(caminho.c_str());
    const size_t barra = c.find_last_of('/');
    if (barra == std::string::npos || barra + 1 >= c.size()) return false;
    return guardaAutorizado(c.substr(0, barra), c.substr(barra + 1), recibo ? recibo : "", guardado);
}

// The receipt no outbox could take: the ledger keeps it, and the stored
// file may go, never to be sent again (see guardaRetornoEntregue);
// *registro: its row.
bool guardaReciboNoLivro(const std::string& caminho, const std::string& hash, int status, const char* recibo,
                         std::string* registro) {
    const std::string c = expandePendentes(caminho.c_str());
    const size_t barra = c.find_last_of('/');
    const bool ok = barra != std::string::npos && barra + 1 < c.size() &&
                    guardaRetornoEntregue(c.substr(0, barra), c.substr(barra + 1), hash, status, recibo ? recibo : "",
                                          registro);
    if (ok)
        Logger.loga(Log::APP, Log::ERRO, 0,
                    "GerenteDocumentos::processaPendentes - caixa de saida sem escrita: retorno de %s guardado no "
                    "livro (registro %s)",
                    hash.c_str(), registro->c_str());
    return ok;
}

}  // namespace

DocumentoGeral* leDocumentoArmazenado(Documento* arquivo) {
    char* conteudo = arquivo ? arquivo->dados() : nullptr;
    if (!conteudo) return nullptr;
    char* texto = nullptr;
    char* parametros = nullptr;
    separaDocumentoPendente(conteudo, &texto, &parametros);
    free(conteudo);
    DocumentoGeral* d = nullptr;
    if (texto) {
        DocumentoGenerico fabrica;
        d = fabrica.novoDocumento(texto);
        if (d && parametros) d->carregaParametrosUsuario(parametros);
    }
    free(texto);
    free(parametros);
    return d;
}

DestinoReenvio destinoDoReenvio(const ItemReenvio& i) {
    if (i.credenciaisRecusadas) return DestinoReenvio::CREDENCIAIS;
    if (i.leitura == Leitura::DUPLICADA && i.temCDC) return DestinoReenvio::MANTIDO;
    if (i.leitura == Leitura::DUPLICADA && i.temChave) return DestinoReenvio::CONSULTA;
    // A duplicate that cannot be asked for by key counts as delivered.
    if (i.leitura == Leitura::CONHECIDA || i.leitura == Leitura::DUPLICADA) return DestinoReenvio::ENTREGUE;
    if (i.foraDoAr || i.leitura == Leitura::INDEFINIDA || i.situacaoIncerta) return DestinoReenvio::AGUARDA;
    return DestinoReenvio::RECUSADO;
}

PassagemReenvio::PassagemReenvio(GerenteDocumentos& g, bool chamador)
    : destino(g), raizes(g.gruposRaiz()), paraChamador(chamador) {}

PassagemReenvio::~PassagemReenvio() { delete seguinte.documento; }

// ---- select

bool PassagemReenvio::seleciona(const std::string& pasta, const char* grupo, int quantidade) {
    juntaPastasAnteriores(pasta);
    // Documents whose emission was cut short: known ones are reported,
    // unknown ones join this pass; so do the queries of RPS a process left
    // at the service.
    resolveRegistrosEnvio(destino, grupo, &emVoo);
    recuperaRPSInterrompidos([this](DocumentoGeral* consulta) { return destino.inserePendente(consulta) >= 0; });
    // A stored file whose reply the ledger keeps was delivered: it goes,
    // unsent. Unread, nothing may be sent.
    if (!hashesEntregues(&entreguesNoLivro)) {
        Logger.loga(Log::APP, Log::ERRO, 0, "GerenteDocumentos::processaPendentes - livro ilegivel: nada enviado");
        return false;
    }
    std::vector<std::pair<std::string, std::string>> jaEntregues;   // hash, file
    listaParaEnvio(quantidade, &jaEntregues);
    levaJaEntregues(pasta, jaEntregues);
    return true;
}

void PassagemReenvio::juntaPastasAnteriores(const std::string& pasta) {
    // What the pending folder used before a change of base folder still
    // holds joins the one in force: no pass would read it where it is.
    lembraPastaPendentes(pasta);
    for (const PastaLevada& l : levaPastasAnteriores(pasta)) {
        alertaGlobal.insere(0, "Pendentes da pasta anterior %s levados para %s: %d arquivo(s)%s", l.de.c_str(),
                            pasta.c_str(), l.levados,
                            l.mantidos ? "; alguns mantidos lá (nome já usado na pasta em vigor; veja o log)" : "");
    }
}

// The store's names, in its order, that this pass may send; those the ledger
// shows delivered go to *jaEntregues instead.
void PassagemReenvio::listaParaEnvio(int quantidade, std::vector<std::pair<std::string, std::string>>* jaEntregues) {
    arquivos = raizes.buscaDocumentos();
    int n = Fila::length(arquivos);
    if (quantidade > 0 && quantidade < n) n = quantidade;
    naFila.reserve((size_t)n);
    for (int i = 0; i < n; i++) {
        Documento* arquivo = (Documento*)arquivos->peek(i);
        char* hash = arquivo ? arquivo->hash() : nullptr;
        if (!hash) continue;
        const std::string caminho = arquivo->caminhoArquivo() ? arquivo->caminhoArquivo() : "";
        if (entreguesNoLivro.count(hash)) {
            std::unique_ptr<DocumentoGeral> d(leDocumentoArmazenado(arquivo));
            if (!d) continue;
            if (d->tipo() != DOC_INDEFINIDO) {
                Logger.loga(Log::APP, Log::INFO, 2,
                            "GerenteDocumentos::processaPendentes - entregue, retorno no livro: %s", hash);
                jaEntregues->push_back({hash, caminho});
                continue;
            }
        }
        naFila.push_back(i);
    }
}

void PassagemReenvio::levaJaEntregues(const std::string& pasta,
                                      std::vector<std::pair<std::string, std::string>>& jaEntregues) {
    for (auto& e : jaEntregues) {
        raizes.removeDocumento(&e.first[0]);
        desmarcaEnvio(e.second.c_str());
    }
    if (entreguesNoLivro.empty()) return;
    // Replies the ledger kept for a process that is gone reach the outbox,
    // which this pass's reply reports; a row whose file the store still
    // holds stays, or that file would be sent again. The gathered list
    // stays as it is: the pass walks it.
    std::set<std::string> naLoja, removidos;
    // One whose removal failed again is still in the store: its row stays.
    struct stat st;
    for (auto& e : jaEntregues)
        if (lstat(expandePendentes(e.second.c_str()).c_str(), &st) != 0) removidos.insert(e.first);
    for (int i = 0; i < Fila::length(arquivos); i++) {
        Documento* a = (Documento*)arquivos->peek(i);
        const char* h = a ? a->hash() : nullptr;
        if (h && !removidos.count(h)) naLoja.insert(h);
    }
    levaRetornosParaCaixa(pasta, naLoja);
}

// ---- convert: the next stored document read back

// The next stored document this pass may send, read now (documento NULL:
// none left). One whose file cannot be read, a file no factory knows, and
// one an open row or a query in processing stands for are dealt with here,
// one at a time.
CandidatoReenvio PassagemReenvio::leProximo() {
    while (proximo < naFila.size()) {
        Documento* arquivo = (Documento*)arquivos->peek(naFila[proximo++]);
        const char* lido = arquivo ? arquivo->hash() : nullptr;
        if (!lido) continue;
        const std::string hash = lido;
        const std::string caminho = arquivo->caminhoArquivo() ? arquivo->caminhoArquivo() : "";
        DocumentoGeral* d = leDocumentoArmazenado(arquivo);
        if (!d) continue;
        if (d->tipo() == DOC_INDEFINIDO) {
            Logger.loga(Log::APP, Log::ERRO, 0, "GerenteDocumentos::processaPendentes - Documento indefinido [%s]",
                        expandePendentes(caminho.c_str()).c_str());
            delete d;
            // Into the error folder of the file's own root, the one the
            // error report and the purge read.
            std::string h = hash;
            raizes.moveDiretorio(&h[0], (char*)"Erro", nullptr);
            continue;
        }
        d->identifica(hash.c_str());
        d->origemPendente();
        if (aguardaRegistro(d, hash)) {
            delete d;
            continue;
        }
        return CandidatoReenvio{d, hash, caminho};
    }
    return CandidatoReenvio();
}

// True when the document must wait: something still in processing at the
// service stands for it.
bool PassagemReenvio::aguardaRegistro(DocumentoGeral* d, const std::string& hash) {
    if (d->tipo() == DOC_CONSULTA && rpsEmProcessamento(nomeRPSIncerto(d->docXML()))) {
        // The RPS's last copy may still be in processing at the service:
        // asked now, "never received" would send it again.
        Logger.loga(Log::APP, Log::INFO, 2,
                    "GerenteDocumentos::processaPendentes - RPS em processamento no servico, consulta "
                    "aguarda: %s",
                    hash.c_str());
        return true;
    }
    const bool numerado = numeradoNoEnvio(d);
    if (numerado ? emVoo.origens.count(hash) > 0 : emVoo.chaves.count(chaveConsultavel(d)) > 0) {
        // A row not yet settled stands for this document: a sale it
        // numbered would be sold twice, a copy sent blind could reach the
        // service twice.
        Logger.loga(Log::APP, Log::INFO, 2,
                    "GerenteDocumentos::processaPendentes - documento com registro em aberto, aguarda: %s",
                    hash.c_str());
        alertaIdade(d);
        return true;
    }
    return false;
}

// ---- one document: ask, send, settle

void PassagemReenvio::percorre() {
    // A caller's pass goes on until nothing is left to send or the service
    // stops answering, within a bound of its own; the housekeeping's keeps
    // its minute, so that the rest of its round is not held up.
    const unsigned long orcamento = paraChamador ? ORCAMENTO_CHAMADOR_SEGUNDOS : ORCAMENTO_PASSO_SEGUNDOS;
    unsigned long inicio = IniciaTimeoutSeg();
    while (!parar && !VerificaTimeoutSeg(inicio, orcamento)) {
        CandidatoReenvio c = seguinte.documento ? seguinte : leProximo();
        seguinte = CandidatoReenvio();
        if (!c.documento) break;
        trata(c);
    }
    // What the pass did not reach stays too: the file read ahead and the
    // rest of the list.
    if (parar) ficaram += (seguinte.documento ? 1 : 0) + (naFila.size() - proximo);
    delete seguinte.documento;
    seguinte = CandidatoReenvio();
}

// The document is asked for or sent, and settled; what stays pending is
// counted when the pass stops, and its age told.
void PassagemReenvio::trata(CandidatoReenvio& c) {
    const int pais = tipoParaguaio(c.documento->tipo()) ? 2 : 1;
    const bool fica = consultaAntesDoEnvio(c, pais) ? parar : envia(c, pais);
    if (fica) {
        if (parar) ficaram++;
        alertaIdade(c.documento);
    }
    delete c.documento;
}

// A document whose send an earlier pass marked may have reached the service
// already: it is asked for by key before it is sent again. Each send is
// marked on disk before it leaves. True when it is not sent now.
bool PassagemReenvio::consultaAntesDoEnvio(CandidatoReenvio& c, int pais) {
    std::string chave = chaveConsultavel(c.documento);
    // A stored input numbered at each send has no number of its own yet:
    // the ledger row of the number it takes stands for it.
    if (chave.empty() || numeradoNoEnvio(c.documento)) return false;
    if (envioMarcado(c.caminho.c_str(), c.hash.c_str())) return consultaMarcado(c, chave, pais);
    if (marcaEnvio(c.caminho.c_str(), c.hash.c_str(), c.documento)) return false;
    // Unmarked, a send cut short would be sent blind again.
    parar = true;
    return true;
}

bool PassagemReenvio::consultaMarcado(CandidatoReenvio& c, const std::string& chave, int pais) {
    // Its last send may still be in processing at the service: asked for
    // only once the wait since it left is over.
    const long long envio = livroUltimoEnvio(chave);
    if (emProcessamento(envio)) {
        Logger.loga(Log::APP, Log::INFO, 2,
                    "GerenteDocumentos::processaPendentes - enviado ha pouco, consultado apos a espera: %s",
                    c.hash.c_str());
        return true;
    }
    SituacaoChave s = consultaChave(destino, chave, c.documento->ambiente(), c.documento->CNPJ(), envio);
    if (s.resultado == SituacaoChave::FALHOU) {
        parar = true;
        falhaServico = s.mensagem;
        paisParada = pais;
        return true;
    }
    if (s.resultado == SituacaoChave::INDEFINIDA) {
        // Neither its receipt nor "never received": it may be authorised,
        // so it is neither sent nor dropped.
        Logger.loga(Log::APP, Log::ERRO, 0,
                    "GerenteDocumentos::processaPendentes - situacao indefinida (%d), mantido para a proxima "
                    "consulta: %s",
                    s.status, c.hash.c_str());
        const std::string porque =
            s.mensagem.empty() ? std::to_string(s.status) : std::to_string(s.status) + " " + s.mensagem;
        ficouSemDesfecho(c.documento, chave,
                         pais == 2 ? "la consulta de su situación no fue concluyente (" + porque +
                                         "); se consultará en el próximo reenvío"
                                   : "a consulta da situação não foi conclusiva (" + porque +
                                         "); será consultado no próximo reenvio",
                         pais);
        alertaIdade(c.documento);
        return true;
    }
    if (s.resultado == SituacaoChave::CONHECIDA) {
        Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::processaPendentes - ja recebido: %s (%d)",
                    c.hash.c_str(), s.status);
        conhecido(c, s);
        return true;
    }
    // Never received: it leaves again, its mark renewed first so that the
    // wait counts from this send.
    if (marcaEnvio(c.caminho.c_str(), c.hash.c_str(), c.documento)) return false;
    parar = true;
    return true;
}

// Sends the document and settles what came back; true when it stays
// pending.
bool PassagemReenvio::envia(CandidatoReenvio& c, int pais) {
    Fila fila;
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::processaPendentes - inserindo no envio: [%d]%s",
                (int)c.documento->tipo(), c.hash.c_str());
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::processaPendentes - grupo tipo %d",
                (int)c.documento->tipo());
    fila.put(c.documento);
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::processaPendentes - enviando %d docs", 1);
    std::unique_ptr<GerenteComunica> com(destino.enviaListaDocumentos(&fila, false, true));
    const ComunicaSituacaoDE* situacao = dynamic_cast<const ComunicaSituacaoDE*>(com.get());
    if (situacao && situacao->indefinida()) {
        // A stored DE whose query by CDC told nothing conclusive: as a
        // document of indefinite outcome above, it stays and the pass goes
        // on. Its query's own words say which DE and why.
        if (!situacao->falhaDoServico().empty())
            ficouSemDesfecho(c.documento, std::string(), situacao->falhaDoServico(), 2);
        return true;
    }
    if (!com) return true;
    const bool fica = assentaLote(c, *com, pais);
    // The pause paces the sends; after the last one nothing follows and the
    // caller would only wait for its reply.
    if (!parar) {
        seguinte = leProximo();
        if (seguinte.documento) AguardaMS(PAUSA_APOS_ENVIO_MS);
    }
    com->limpaListaRetorno();
    return fica;
}

// What the batch's answer says of the document: its own item, else the
// batch's status. True when it stays pending.
bool PassagemReenvio::assentaLote(CandidatoReenvio& c, GerenteComunica& com, int pais) {
    const int status = com.status();
    bool fica = false;
    if (com.quantidadeDocumentoRetornado() == 1) {
        fica = assentaItem(c, com);
    } else if (status == GerenteComunica::STATUS_PROCESSADO || status == GerenteComunica::STATUS_CONTINGENCIA_LOCAL) {
        Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::processaPendentes - emitido");
        remove(c, true);
    } else if (status == GerenteComunica::STATUS_NAO_PROCESSADO) {
        Logger.loga(Log::APP, Log::ERRO, 0, "GerenteDocumentos::processaPendentes - erro");
        Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::processaPendentes - movendo: %s", c.hash.c_str());
        moveErro(c, com.codigo(), com.mensagem());
    } else {
        Logger.loga(Log::APP, Log::ERRO, 0, "GerenteDocumentos::processaPendentes - erro de emissao");
        parar = true;
        fica = true;
    }
    if (parar && status == GerenteComunica::STATUS_OFFLINE) {
        falhaServico = com.falhaDoServico();
        paisParada = pais;
    }
    return fica;
}

// The document's own item: what the answer table reads in it decides (see
// destinoDoReenvio). True when it stays pending.
bool PassagemReenvio::assentaItem(CandidatoReenvio& c, GerenteComunica& com) {
    ItemRetorno* item = (ItemRetorno*)com.listaDocumentoRetorno()->peek(0);
    const int s = item ? item->status() : 999;
    DocumentoGeral* doc = c.documento;
    const bool temRecibo = item && item->documento();
    char* reciboLido = temRecibo ? item->dadosDocumento() : nullptr;
    ItemReenvio lido;
    lido.leitura = leituraDoEnvio(doc, s, com.codigo(), temRecibo ? (reciboLido ? reciboLido : "") : nullptr, item);
    free(reciboLido);
    lido.credenciaisRecusadas = item && item->flag(ItemRetorno::CREDENCIAIS_RECUSADAS);
    lido.situacaoIncerta = item && item->flag(ItemRetorno::SITUACAO_INCERTA);
    lido.foraDoAr = com.status() == GerenteComunica::STATUS_OFFLINE;
    std::string chave;
    if (lido.leitura == Leitura::DUPLICADA) {
        lido.temCDC = !cdcConsultavel(doc).empty();
        if (!lido.temCDC && !numeradoNoEnvio(doc)) chave = chaveConsultavel(doc);
        lido.temChave = !chave.empty();
    }
    switch (destinoDoReenvio(lido)) {
        case DestinoReenvio::CREDENCIAIS:
            // The company's keys kept it out, not its content: it stays, and
            // goes once they are fixed.
            destino.anexaResultado(s, item->dadosDocumento());
            parar = true;
            return true;
        case DestinoReenvio::MANTIDO:
            // The SET holds its CDC (an earlier copy may still be in
            // processing): kept, marked, asked for by its CDC once the wait
            // since this send is over.
            return true;
        case DestinoReenvio::CONSULTA: {
            // "Duplicate": the service holds this key already, and what the
            // host must get is its receipt. Asked for by key; until it is
            // read the document stays, marked.
            SituacaoChave q = consultaChave(destino, chave, doc->ambiente(), doc->CNPJ());
            if (q.resultado != SituacaoChave::CONHECIDA) return true;
            conhecido(c, q);
            return false;
        }
        case DestinoReenvio::ENTREGUE:
            return !entrega(c, s, item ? item->dadosDocumento() : duplica(""));
        case DestinoReenvio::AGUARDA:
            // The service was not reached (or asked for contingency), or the
            // outcome of what was sent or asked for was not read: the
            // document was not refused, it waits for the next pass.
            destino.anexaResultado(s, item ? item->dadosDocumento() : duplica(""));
            parar = parar || lido.foraDoAr;
            return true;
        case DestinoReenvio::RECUSADO:
            destino.anexaResultado(s, item ? item->dadosDocumento() : duplica(""));
            moveErro(c, s, item ? item->mensagem() : nullptr);
            return false;
    }
    return true;
}

// ---- settle

// A document the service took: its receipt is kept before the file goes, so
// a pass that dies before its reply is returned loses nothing. In the
// outbox, else in the ledger, which keeps the file from being sent again;
// kept nowhere, the file stays (false). A sale numbered by this send has
// its ledger row for that. Takes recibo.
bool PassagemReenvio::entrega(CandidatoReenvio& c, int status, char* recibo) {
    std::string guardado, registro;
    if (!numeradoNoEnvio(c.documento) && !guardaRecibo(c.caminho, recibo, &guardado) &&
        !guardaReciboNoLivro(c.caminho, c.hash, status, recibo, &registro)) {
        Logger.loga(Log::APP, Log::ERRO, 0, "GerenteDocumentos::processaPendentes - retorno de %s nao guardado: mantido",
                    c.hash.c_str());
        free(recibo);
        return false;
    }
    if (!guardado.empty()) guardadosDaPassagem.insert(guardado);
    destino.anexaResultado(status, recibo, std::string(), guardado, registro);
    remove(c, status != 105);
    return true;
}

// The document's own receipt, read by a query by key: reported, then
// removed, or filed with its refusal.
void PassagemReenvio::conhecido(CandidatoReenvio& c, const SituacaoChave& s) {
    if (leituraDoEnvio(c.documento, s.status, 100, s.recibo.empty() ? nullptr : s.recibo.c_str()) ==
        Leitura::CONHECIDA) {
        // Kept until the next pass asks again.
        std::string guardado, registro;
        if (!guardaRecibo(c.caminho, s.recibo.c_str(), &guardado) &&
            !guardaReciboNoLivro(c.caminho, c.hash, s.status, s.recibo.c_str(), &registro))
            return;
        if (!guardado.empty()) guardadosDaPassagem.insert(guardado);
        destino.anexaResultado(s.status, duplica(s.recibo.c_str()), std::string(), guardado, registro);
        raizes.removeDocumento(&c.hash[0]);
        entregues++;
    } else {
        destino.anexaResultado(s.status, duplica(s.recibo.c_str()));
        std::string t = textoResultado(s.status, s.mensagem.c_str());
        raizes.moveDiretorio(&c.hash[0], (char*)"Erro", &t[0]);
    }
    desmarcaEnvio(c.caminho.c_str());
}

void PassagemReenvio::remove(CandidatoReenvio& c, bool loga) {
    if (loga)
        Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::processaPendentes - removendo: %s", c.hash.c_str());
    raizes.removeDocumento(&c.hash[0]);
    desmarcaEnvio(c.caminho.c_str());
    entregues++;
}

void PassagemReenvio::moveErro(CandidatoReenvio& c, int codigo, const char* mensagem) {
    std::string t = textoResultado(codigo, mensagem);
    raizes.moveDiretorio(&c.hash[0], (char*)"Erro", &t[0]);
    desmarcaEnvio(c.caminho.c_str());
}

void PassagemReenvio::ficouSemDesfecho(DocumentoGeral* d, const std::string& chave, const std::string& causa,
                                       int pais) {
    const std::string k = chave.empty() ? std::string() : " " + chave;
    if (!semDesfecho.empty()) semDesfecho += "; ";
    semDesfecho += pais == 2 ? std::string(d->descricaoTipo()) + k + " queda pendiente: " + causa
                             : std::string(d->descricaoTipo()) + k + " continua pendente: " + causa;
    if (!paisSemDesfecho) paisSemDesfecho = pais;
}

// ---- the reply

// A pass the service stopped says what it left pending: its reply is never
// read as "nothing pending".
void PassagemReenvio::contaPendentesNaFalha() {
    if (falhaServico.empty() || ficaram == 0) return;
    const std::string n = std::to_string(ficaram);
    if (paisParada == 2)
        falhaServico += "; " + n + (ficaram == 1 ? " documento queda pendiente" : " documentos quedan pendientes") +
                        " para el próximo reenvío";
    else
        falhaServico += "; " + n + (ficaram == 1 ? " documento continua pendente" : " documentos continuam pendentes") +
                        " para o próximo reenvio";
}

int PassagemReenvio::conclui() {
    contaPendentesNaFalha();
    if (!paraChamador) return entregues;
    // Outcomes settled after their host's reply count with what this pass
    // delivered: the int form tells them this once.
    std::vector<std::string> relatados;
    if (falhaServico.empty() && !semDesfecho.empty()) {
        falhaServico = paisSemDesfecho == 2 ? "Ningún documento pendiente fue resuelto: " + semDesfecho + "."
                                            : "Nenhum documento pendente foi resolvido: " + semDesfecho + ".";
        paisParada = paisSemDesfecho;
    }
    destino.concluiRetornoReenvio(falhaServico, paisParada, &relatados);
    for (const std::string& r : relatados) entregues += guardadosDaPassagem.count(r) == 0;
    return entregues;
}
