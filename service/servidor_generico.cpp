#include "service/servidor_generico.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <memory>
#include <vector>

#include <libxml/parser.h>

#include "config/alertas.h"
#include "config/chaves_configuracao.h"
#include "config/estado.h"
#include "foundation/apos_fork.h"
#include "foundation/fila.h"
#include "foundation/io/driver_io_tcp_servidor.h"
#include "foundation/log.h"
#include "foundation/xml.h"
#include "foundation/xml_esquemas.h"
#include "service/envio_documentos.h"
#include "service/execucao_comando.h"
#include "service/registro_envio.h"
#include "service/retornos_porta.h"

namespace {

using RelogioPorta = std::chrono::steady_clock;

long msDesde(RelogioPorta::time_point t) {
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(RelogioPorta::now() - t).count();
}

// Short enough that a stop is seen at once, long enough that an idle server
// costs nothing.
const int FATIA_ESPERA_MS = 100;

}  // namespace

ServidorGenerico::ServidorGenerico(unsigned int p, unsigned int c, int (*cb)(void*, size_t), const char* end)
    : porta(p), clientes(c), servidor(nullptr), callback(cb), endereco(end ? end : "127.0.0.1") {}

ServidorGenerico::~ServidorGenerico() {
    para();
}

void ServidorGenerico::inicia() {
    std::lock_guard<std::mutex> l(trava);
    if (servidor || threadConexao.joinable()) return;
    parar.store(false);
    char cfg[128];
    snprintf(cfg, sizeof cfg, "PORTA:%u|CLIENTES:%u|BLOQUEANTE:0|ENDERECO:%s", porta, clientes, endereco.c_str());
    DriverIOTCPServer* s = new DriverIOTCPServer(cfg);
    if (!s->Detecta()) {
        delete s;
        return;
    }
    servidor = s;
    portaAtual = s->portaLocal();
    threadConexao = std::thread(ThreadAguardaConexaoClienteDocumentos, this);
}

bool ServidorGenerico::escutando() {
    std::lock_guard<std::mutex> l(trava);
    return servidor != nullptr;
}

int ServidorGenerico::portaEscuta() {
    std::lock_guard<std::mutex> l(trava);
    return servidor ? portaAtual : 0;
}

int ServidorGenerico::conexoesVivas() {
    std::lock_guard<std::mutex> l(trava);
    return vivas;
}

void ServidorGenerico::finaliza() {
    // The accept thread owns the listener: ask it to close and leave.
    parar.store(true);
    if (threadConexao.joinable() && threadConexao.get_id() != std::this_thread::get_id()) threadConexao.join();
}

void ServidorGenerico::para() {
    parar.store(true);
    mudou.notify_all();
    if (threadConexao.joinable() && threadConexao.get_id() != std::this_thread::get_id()) threadConexao.join();
    std::list<std::thread> restantes;
    {
        std::lock_guard<std::mutex> l(trava);
        restantes.swap(clientesAtivos);
        terminadas.clear();
    }
    for (auto& t : restantes)
        if (t.joinable()) t.join();
}

void ServidorGenerico::recebeu(ConexaoCliente* c) {
    std::lock_guard<std::mutex> l(trava);
    recebendo.remove(c);
}

void ServidorGenerico::cedeVagaMaisAntiga() {
    if (cedendo > 0) return;
    ConexaoCliente* mais = nullptr;
    for (ConexaoCliente* c : recebendo)
        if (!mais || c->aceita < mais->aceita) mais = c;
    if (!mais || msDesde(mais->aceita) < limites.idadeMinimaCessaoMS) return;
    recebendo.remove(mais);
    mais->ceder.store(true);
    cedendo++;
}

void ServidorGenerico::terminouCliente(std::thread::id id, bool cedeu) {
    std::lock_guard<std::mutex> l(trava);
    if (cedeu) cedendo--;
    vivas--;
    terminadas.push_back(id);
    mudou.notify_all();
}

void ServidorGenerico::recolheTerminadas() {
    std::list<std::thread> prontas;
    {
        std::lock_guard<std::mutex> l(trava);
        for (auto id : terminadas) {
            for (auto it = clientesAtivos.begin(); it != clientesAtivos.end(); ++it) {
                if (it->get_id() == id) {
                    prontas.splice(prontas.end(), clientesAtivos, it);
                    break;
                }
            }
        }
        terminadas.clear();
    }
    for (auto& t : prontas) t.join();
}

size_t ServidorGenerico::envia(void* conexao, unsigned char* bytes, size_t tamanho) {
    DriverIOTCPServer* c = (DriverIOTCPServer*)conexao;
    size_t enviados = 0;
    RelogioPorta::time_point inicio = RelogioPorta::now();
    bool avisou = false;
    try {
        while (enviados < tamanho) {
            size_t resto = tamanho - enviados;
            int n = c->EscreveString(bytes + enviados, resto > 1u << 30 ? 1 << 30 : (int)resto);
            if (n > 0) {
                enviados += (size_t)n;
                continue;
            }
            if (n < 0 || !c->Detecta() || parar.load() || msDesde(inicio) > limites.esperaEnvioMS) {
                Logger.loga(Log::APP, Log::INFO, 2, "EnviaRespostaComando : Falha no envio");
                break;
            }
            if (!avisou) {
                Logger.loga(Log::APP, Log::INFO, 2, "EnviaRespostaComando : Nada enviado");
                avisou = true;
            }
            // Wait for room instead of spinning on the socket.
            c->AguardaEnvio(FATIA_ESPERA_MS);
        }
    } catch (...) {
        Logger.loga(Log::APP, Log::INFO, 2, "EnviaRespostaComando : Falha no envio exc");
    }
    return enviados;
}

void* ThreadAguardaConexaoClienteDocumentos(void* arg) {
    ServidorGenerico* s = (ServidorGenerico*)arg;
    DriverIOTCPServer* escuta = s->servidor;
    if (!escuta) return nullptr;
    DriverIOTCPServer* proximo = nullptr;
    try {
        proximo = new DriverIOTCPServer(escuta);
        while (!s->parar.load() && escuta->Detecta()) {
            s->recolheTerminadas();
            {
                // At the cap, leave further clients in the backlog.
                std::unique_lock<std::mutex> l(s->trava);
                if (s->vivas >= s->limites.conexoesMaximas) {
                    // A client waiting for a slot takes the one of the
                    // request that has been arriving longest: slow clients
                    // cannot hold every slot.
                    l.unlock();
                    const bool aguardando = escuta->AguardaConexao(0) > 0;
                    l.lock();
                    if (aguardando) s->cedeVagaMaisAntiga();
                    s->mudou.wait_for(l, std::chrono::milliseconds(FATIA_ESPERA_MS));
                    continue;
                }
            }
            int r = escuta->AguardaConexao(FATIA_ESPERA_MS);
            if (r < 0) {
                Logger.loga(Log::APP, Log::ERRO, 0, "ThreadAguardaConexao : Erro em poll");
                break;
            }
            if (r == 0) continue;
            if (!proximo->Aceita()) {
                // Accept failed for a reason that passes (no descriptors,
                // aborted peer): back off rather than spin.
                std::unique_lock<std::mutex> l(s->trava);
                s->mudou.wait_for(l, std::chrono::milliseconds(FATIA_ESPERA_MS));
                continue;
            }
            // Each connection gets its thread at once: a silent client must
            // never hold up the next one.
            ConexaoCliente* c = new ConexaoCliente{s, proximo, nullptr, 0};
            proximo = nullptr;
            {
                std::lock_guard<std::mutex> l(s->trava);
                s->vivas++;
                s->recebendo.push_back(c);
                try {
                    s->clientesAtivos.emplace_back(ThreadClienteDocumentos, c);
                } catch (...) {
                    s->recebendo.remove(c);
                    s->vivas--;
                    delete c->conexao;
                    delete c;
                    Logger.loga(Log::APP, Log::ERRO, 0, "ThreadAguardaConexao : falha ao criar thread");
                }
            }
            proximo = new DriverIOTCPServer(escuta);
        }
    } catch (...) {
        Logger.loga(Log::APP, Log::ERRO, 0, "ThreadAguardaConexao : Erro inesperado");
    }
    delete proximo;
    // Per-client objects read the listener's socket: they go first.
    std::list<std::thread> restantes;
    {
        std::lock_guard<std::mutex> l(s->trava);
        restantes.swap(s->clientesAtivos);
        s->terminadas.clear();
    }
    for (auto& t : restantes)
        if (t.joinable()) t.join();
    {
        std::lock_guard<std::mutex> l(s->trava);
        s->servidor = nullptr;
        s->portaAtual = 0;
    }
    delete escuta;
    Logger.loga(Log::APP, Log::INFO, 0, "ThreadAguardaConexao :  FINALIZANDO");
    return nullptr;
}

void* ThreadClienteDocumentos(void* arg) {
    ConexaoCliente* c = (ConexaoCliente*)arg;
    ServidorGenerico* s = c->servidor;
    uint32_t ip = ntohl(c->conexao->IPcliente());
    unsigned a = ip >> 24, b = (ip >> 16) & 0xff, cc = (ip >> 8) & 0xff, d = ip & 0xff;
    Logger.loga(Log::APP, Log::INFO, 2, "ThreadCliente : Cliente %u.%u.%u.%u conectado", a, b, cc, d);
    std::vector<char> buf;
    try {
        RelogioPorta::time_point inicio = RelogioPorta::now();
        RelogioPorta::time_point ultimo = inicio;
        bool completa = false;
        const char* motivo = nullptr;
        while (!completa && !motivo) {
            if (s->parar.load()) {
                motivo = "servidor encerrando";
                break;
            }
            if (c->ceder.load()) {
                motivo = "vaga cedida a um novo cliente: requisicao incompleta ha mais tempo";
                break;
            }
            long decorrido = msDesde(inicio);
            if (buf.empty() && decorrido > s->limites.esperaPrimeiroByteMS) {
                motivo = "tempo esgotado aguardando o primeiro byte";
                break;
            }
            if (decorrido > s->limites.esperaRequisicaoMS) {
                motivo = "tempo esgotado aguardando a requisicao";
                break;
            }
            int pronto = c->conexao->AguardaDados(FATIA_ESPERA_MS);
            int disponivel = c->conexao->Recebido();
            if (disponivel > 0) {
                if (buf.size() + (size_t)disponivel > s->limites.tamanhoMaximo) {
                    motivo = "requisicao excede o tamanho maximo";
                    break;
                }
                size_t usado = buf.size();
                buf.resize(usado + (size_t)disponivel);
                int n = c->conexao->LeString((unsigned char*)&buf[usado], disponivel);
                buf.resize(usado + (size_t)(n > 0 ? n : 0));
                if (n > 0) {
                    ultimo = RelogioPorta::now();
                    if (buf.back() == '\0') completa = true;
                }
                continue;
            }
            if (!c->conexao->Detecta()) {
                motivo = "cliente desconectou antes do fim da requisicao";
                break;
            }
            (void)pronto;
            if (!buf.empty() && msDesde(ultimo) >= 2 * PAUSA_FIM_REQUISICAO_MS) completa = true;
        }
        s->recebeu(c);
        if (completa) {
            Logger.loga(Log::APP, Log::INFO, 2, "ThreadCliente : Comando cliente recebido");
            size_t usados = buf.size();
            if (usados > 0 && buf.back() == '\0') usados--;
            buf.resize(usados);
            buf.push_back('\0');
            c->dados = buf.data();
            c->tamanho = usados;
            if (s->callback(c, 0) < 0) Logger.loga(Log::APP, Log::ERRO, 2, "ThreadCliente : Erro nos dados recebidos");
        } else {
            Logger.loga(Log::APP, Log::ERRO, 2, "ThreadCliente : requisicao descartada - %s", motivo);
        }
    } catch (...) {
        Logger.loga(Log::APP, Log::ERRO, 2, "ThreadCliente : Erro inesperado");
    }
    s->recebeu(c);
    // The reply is out: what this request emitted no longer needs its record
    // (a reply that did not reach the client took back what it carried).
    entregaRegistrosEnvio();
    const bool cedeu = c->ceder.load();
    delete c->conexao;
    delete c;
    Logger.loga(Log::APP, Log::INFO, 2, "ThreadCliente : Cliente %u.%u.%u.%u desconectando", a, b, cc, d);
    s->terminouCliente(std::this_thread::get_id(), cedeu);
    return nullptr;
}

// ---------------------------------------------------------------- the handler

int preparaExecucaoComando(ExecucaoComando* ex, char* dados, size_t tamanho, std::string* motivo) {
    std::string naoUsado;
    std::string& porque = motivo ? *motivo : naoUsado;
    if (!ex || !dados || tamanho == 0 || tamanho > TAMANHO_MAXIMO_REQUISICAO) {
        porque = tamanho == 0 ? "requisicao vazia" : "requisicao excede o tamanho maximo";
        return -1;
    }
    // Refused before libxml2 checks each attribute against every other.
    if (atributosDemaisXml(dados, tamanho)) {
        porque = "requisicao recusada: um elemento traz mais de " + std::to_string(ATRIBUTOS_MAXIMOS_POR_ELEMENTO) +
                 " atributos";
        return -1;
    }
    // A request never needs a DOCTYPE; one carries entity declarations.
    const int opcoes = XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS;
    // The parser's set-up first: resetting the error touches libxml2's
    // per-thread state, whose lock that set-up makes.
    xmlInicializa();
    xmlResetLastError();
    bool recusado = false;
    xmlDocPtr doc = leXmlExterno(dados, tamanho, "noname.xml", "UTF-8", opcoes, &recusado);
    if (!doc) {
        if (recusado) {
            porque = "requisicao recusada: XML com DOCTYPE ou grande demais";
        } else {
            porque = "requisicao nao e um XML bem formado";
            const xmlError* e = xmlGetLastError();
            if (e && e->message) {
                std::string m = e->message;
                while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
                porque += " (linha " + std::to_string(e->line) + ": " + m + ")";
            }
        }
        return -1;
    }
    xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
    if (!ctx) {
        xmlFreeDoc(doc);
        porque = "sem memoria para a requisicao";
        return -1;
    }
    ex->documentoXML = ctx;
    ex->validado = is_valid(doc, "xsd/comando_base.xsd") == 1;

    if (ex->validado) {
        char* nome = valorElemento(ctx, "/comando/identificacao");
        ex->comando = busca_comando_nome(nome);
        free(nome);
        if (ex->comando) {
            int n = BuscaNumeroOcorrencias(ctx, "/comando/parametros/parametro");
            for (int i = 1; i <= n; i++) {
                char xp[96];
                snprintf(xp, sizeof xp, "(/comando/parametros/parametro)[%d]", i);
                char* texto = xmlElemento(ctx, xp);
                if (!texto) continue;
                Parametro* p = new Parametro();
                p->insereDado(texto, 0);
                free(texto);
                snprintf(xp, sizeof xp, "(/comando/parametros/parametro)[%d]/@tipo", i);
                char* tipo = valorElemento(ctx, xp);
                if (tipo) {
                    snprintf(p->tipo, sizeof p->tipo, "%s", tipo);
                    free(tipo);
                }
                ex->parametros->put(p);
            }
        }
        return 0;
    }
    // The recognisers read the parse above, not the text again; the record
    // is that text, and its handler reads the same parse.
    ex->comando = reconheceComando(doc);
    if (ex->comando) {
        Parametro* p = new Parametro();
        p->insereDado(dados, tamanho);
        ex->parametros->put(p);
        ex->registroDoPedido = p;
    }
    return 0;
}

namespace {

// The reply of an emission did not reach its client whole: the documents
// stand, so the operator is told which, and the reply waits for the same
// request to come again rather than a second sale.
void retornoNaoEntregue(ExecucaoComando* ex, RequisicaoPorta& pedido) {
    std::vector<const char*> resumos;
    std::string emitidos;
    for (int i = 0; i < ex->resultados->length(); i++) {
        Parametro* r = (Parametro*)ex->resultados->peek(i);
        if (!r || !r->resumo || !*r->resumo) continue;
        emitidos += emitidos.empty() ? "" : "; ";
        emitidos += r->resumo;
        resumos.push_back(r->resumo);
    }
    if (emitidos.empty()) return;
    const bool guardado = pedido.retem(ex->textoRetorno);
    Logger.loga(Log::GER, Log::ERRO, 0, "EnviaRespostaComando : resposta nao entregue ao cliente - emitidos: %s - %s",
                emitidos.c_str(),
                guardado ? "guardada para a mesma requisicao" : "nao guardada; o registro fica para a consulta");
    // Last: whoever sees the alert finds the reply kept and the log written.
    for (const char* resumo : resumos)
        alertaGlobal.insere(0, "Resposta da porta de comandos nao entregue ao cliente: %s", resumo);
}

// Sends a reply; true when it surely reached the client whole. A client
// that had already closed still takes the bytes into its kernel once: the
// reset that follows says they went nowhere.
bool entregaInteira(ConexaoCliente* c, char* texto, size_t tamanho) {
    const bool encerrou = c->conexao->clienteEncerrouEnvio();
    return c->servidor->envia(c->conexao, (unsigned char*)texto, tamanho) == tamanho &&
           !(encerrou && c->conexao->entregaRecusada(CONFIRMA_ENTREGA_MS));
}

}  // namespace

int processa_comando_callback(void* registro, size_t) {
    ConexaoCliente* c = (ConexaoCliente*)registro;
    ExecucaoComando* ex = new ExecucaoComando();
    // Every request gets its reply, also before the process has emitted
    // (no country yet) or for a batch without company.
    ex->paisPadrao = paisEmpresaConfigurada();
    std::string motivo;
    std::unique_ptr<RequisicaoPorta> pedido;
    int r = 0;
    if (preparaExecucaoComando(ex, c->dados, c->tamanho, &motivo) < 0) {
        // Nothing runs; the client learns why.
        ex->codigo = 1;
        ex->insere_descricao(motivo.c_str());
        r = -1;
    } else if (ex->comando && ex->comando->processa == documento_processa) {
        // The same emission sent again finds the reply its first sending
        // could not deliver.
        pedido.reset(new RequisicaoPorta(c->dados, c->tamanho));
        std::string retido;
        if (pedido->retornoRetido(&retido)) {
            Logger.loga(Log::GER, Log::INFO, 0, "EnviaRespostaComando : requisicao repetida - retorno guardado %s",
                        pedido->chave().c_str());
            if (entregaInteira(c, &retido[0], retido.size())) pedido->retidoEntregue();
            delete ex;
            return 0;
        }
        // The port's emissions run the queries a host's emission runs.
        envioDocumentos()->verificaConsultas();
        ex->processa_comando();
    } else {
        ex->processa_comando();
    }
    ex->prepara_retorno();
    if (ex->textoRetorno) {
        const size_t tamanho = strlen(ex->textoRetorno);
        if (!pedido) c->servidor->envia(c->conexao, (unsigned char*)ex->textoRetorno, tamanho);
        else if (!entregaInteira(c, ex->textoRetorno, tamanho)) retornoNaoEntregue(ex, *pedido);
    }
    delete ex;
    return r;
}

// ---------------------------------------------------------------- the command port

namespace {

std::mutex travaGerente;
ServidorGenerico* servidorGerente = nullptr;
// The port and its threads stay with the parent: the child neither serves
// nor stops them (its exit would wait for threads it does not have).
[[maybe_unused]] RegistroFork* servidorNoFilho = new RegistroFork([] {
    recriaNoFilho(travaGerente);
    servidorGerente = nullptr;
});

}  // namespace

void iniciaServidorGerenteDocumentos() {
    long porta = geral.config.ParametroValorNum("PORTA_GERENTE");
    if (porta <= 0) return;
    std::lock_guard<std::mutex> l(travaGerente);
    // One server per process: a restart keeps the one listening.
    if (servidorGerente) return;
    if (porta > 65535) {
        Logger.loga(Log::GER, Log::ERRO, 0, "iniciaServidorGerenteDocumentos - porta invalida: %ld", porta);
        return;
    }
    std::string endereco = "127.0.0.1";
    char* valor = valorChaveTexto(&geral.config, "ENDERECO_GERENTE");
    if (valor && *valor) {
        struct in_addr a;
        if (inet_pton(AF_INET, valor, &a) == 1)
            endereco = valor;
        else
            Logger.loga(Log::GER, Log::ERRO, 0, "iniciaServidorGerenteDocumentos - ENDERECO_GERENTE invalido, usando 127.0.0.1");
    }
    free(valor);
    Logger.loga(Log::GER, Log::INFO, 0, "Iniciando servidor de documentos TCP porta:%d", (int)porta);
    struct in_addr escuta;
    if (inet_pton(AF_INET, endereco.c_str(), &escuta) == 1 && (ntohl(escuta.s_addr) >> 24) != 127)
        Logger.loga(Log::GER, Log::ERRO, 0,
                    "iniciaServidorGerenteDocumentos - porta de comandos ouvindo em %s, alem do loopback: ela nao tem "
                    "autenticacao e quem a alcanca emite documentos; use 127.0.0.1 ou uma rede confiavel",
                    endereco.c_str());
    servidorGerente = new ServidorGenerico((unsigned)porta, 10, processa_comando_callback, endereco.c_str());
    servidorGerente->inicia();
}

void paraServidorGerenteDocumentos() {
    ServidorGenerico* s;
    {
        std::lock_guard<std::mutex> l(travaGerente);
        s = servidorGerente;
        servidorGerente = nullptr;
    }
    delete s;
}

ServidorGenerico* servidorGerenteDocumentos() {
    std::lock_guard<std::mutex> l(travaGerente);
    return servidorGerente;
}
