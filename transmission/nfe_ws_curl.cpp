/*
 * Runs one exchange of a web-service client with the cloud service, over SOAP or JSON, and turns
 * its outcome into a return code plus state kept in the object. On the SOAP road executa builds
 * the address and the body, sets the time-outs and calls the subclass's chamaServico, for which
 * trocaSoapKovrena does the post, the logging and the error sorting. On the JSON road the caller
 * brings the HTTP client, and executaJSON adds the stored token and repeats the send once after a
 * 401 and a new login. A readable reply ends in the subclass's trataRetorno. The outcome flags
 * describe the latest exchange, so read them before starting another on the same object.
 */
#include "transmission/nfe_ws_curl.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "config/chaves_configuracao.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "config/proxy_config.h"
#include "foundation/ambiente.h"
#include "foundation/log.h"
#include "foundation/mascara.h"
#include "foundation/mascara_segredos.h"
#include "foundation/texto.h"
#include "foundation/texto_reutilizado.h"
#include "foundation/xml.h"
#include "transmission/autentica.h"
#include "transmission/envia_http_new.h"
#include "transmission/mensagem_soap.h"

namespace {

// libcurl's codes for a host name not resolved and for an operation timed out. Both make the SOAP
// executa raise the additional time-out; the second also sets esgotado.
const int CURL_NOME_NAO_RESOLVIDO = 6;
const int CURL_TEMPO_ESGOTADO = 28;
// Cap, in seconds, on the additional time-out that executa adapts and stores in the settings.
const int ADICIONAL_MAXIMO = 10;
// Stands in for the service's reply once le has read it: executa looks for cStat and xMotivo in
// the result text, and these two let it go on to trataRetorno.
const char* const RESULTADO_KOVRENA = "<retorno><cStat>100</cStat><xMotivo>sucesso</xMotivo></retorno>";

// A setting can lengthen a time-out but not bring it below piso: with a floor of 4, a stored 0 or
// 3 gives 4 and a stored 9 gives 9.
long minimo(const char* chave, long piso) {
    long v = valorChaveNum(geral.configuracao, chave);
    return v > piso ? v : piso;
}

// The stored access token of the current company, "" when none.
std::string chaveToken(Empresa* empresa) {
    // What is returned is the name of the setting that holds the token, not the token. Company
    // number and environment are both part of it, so each pair has its own token.
    char chave[50];
    snprintf(chave, sizeof chave, "KOVRENA_AUTH.AT%s%d", empresa->NUMERO_CADASTRO, empresa->AMBIENTE);
    return chave;
}

// Reads the token from the settings at each call, so a call made after a login picks up the new
// one. A missing or empty token clears the header instead of sending an empty one. The heap copy
// is overwritten before it is freed, because freed memory keeps its contents.
void aplicaToken(EnviaHTTPNew* http, const std::string& chave) {
    char* token = geral.configuracao->ParametroValorStr(chave.c_str());
    http->setAuthorizationHeader(token && *token ? token : nullptr);
    if (token) {
        memset(token, 0, strlen(token));
        free(token);
    }
}

}  // namespace

// The name is kept as a pointer, not copied: it must outlive the client. NULL becomes "" so that
// the log lines can print it.
NfeWSCurl::NfeWSCurl(const char*, const char* nome, const char*)
    : codigoErro(0), proxy(nullptr), endereco(nullptr), nomeCliente(nome ? nome : ""), textoResultado(nullptr) {
    memset(motivo, 0, sizeof motivo);
}

// The result text that trocaSoapKovrena hands out dies here with the client. The proxy is left
// alone, since the object does not own it.
NfeWSCurl::~NfeWSCurl() {
    free(endereco);
    free(textoResultado);
}

// The subclass's own endpoint wins and is duplicated, because it stays the client's while the
// caller frees what this returns. Otherwise the address is put together from the settings and
// nomeServico, with the port left out when none is set. Without a service name there is no
// address, and executa gives up with 0.
char* NfeWSCurl::montaEnderecoWebService() {
    char* e = enderecoServico();
    if (e) return duplica(e);
    const char* nome = nomeServico();
    if (!nome || !*nome) return nullptr;
    char* servidor = valorChaveTexto(geral.configuracao, "WS_SERVIDOR");
    char* porta = valorChaveTexto(geral.configuracao, "WS_PORTA");
    char* r = nullptr;
    stringcat(&r, "https://");
    stringcat(&r, servidor ? servidor : "homologacao.nfe.sefaz.invalid");
    if (porta) {
        stringcat(&r, ":");
        stringcat(&r, porta);
    }
    stringcat(&r, "/");
    stringcat(&r, nome);
    free(servidor);
    free(porta);
    return r;
}

// Returns what trataRetorno returns when the result holds a usable cStat and an xMotivo, -4 or -5
// as chamaServico gave them, and 0 for anything else. The HTTP client, the body and the address
// live for this call; the result text belongs to the client object and is not freed here.
int NfeWSCurl::executa(char* texto, bool dobrado) {
    Logger.loga(Log::APP, Log::INFO, 2, "NfeWSCurl::executa - inicio");
    char* end = montaEnderecoWebService();
    if (!end) return 0;
    char* corpo = geraEntrada(texto);
    EnviaHTTPNew* http = new EnviaHTTPNew();
    http->setSomenteHTTPS(true);

    // With the floors alone the total is 4 + 3 + 3 = 10 seconds. An additional value of 2 makes it
    // 12, and dobrado then sets 8 for the connection and 24 for the whole call.
    const long conexao = minimo("WS_TIMEOUT_CONEXAO", 4);
    const long envio = minimo("WS_TIMEOUT_ENVIO", 3);
    const long recebimento = minimo("WS_TIMEOUT_RECEBIMENTO", 3);
    const long adicional = valorChaveNum(geral.configuracao, "WS_TIMEOUT_ADICIONAL");
    const long total = conexao + envio + recebimento + adicional;
    Logger.loga(Log::APP, Log::INFO, 2, "NfeWSCurl::executa - TOs global[%ld] cnx[%ld] adic[%ld]", total, conexao,
                adicional);
    if (dobrado) http->setTimeouts((int)(2 * conexao), (int)(2 * total));
    else http->setTimeouts((int)conexao, (int)total);

    Logger.loga(Log::APP, Log::INFO, 2, "NfeWSCurl::executa - Chamando serviço %s", end);
    char* resultado = nullptr;
    const int64_t inicio = agoraMilissegundos();
    int ret = chamaServico(http, corpo, &resultado, end);
    const long decorrido = (long)(agoraMilissegundos() - inicio);
    // Kept apart from ret: the adaptation below needs to know whether the transfer itself failed,
    // which chamaServico's return code does not tell.
    const int c = http->codigoRetornoCurl;
    Logger.loga(Log::APP, Log::INFO, 2, "NfeWSCurl::executa - tam dados[%ld] tempo[%ld] ret[%d]",
                http->getTamanhoComunicacao(), decorrido, ret);
    Logger.loga(Log::APP, Log::INFO, 2, "NfeWSCurl::executa - código retorno: (ret:%d soap:%d)", ret, c);

    // The additional time-out follows the service: up after a time-out or a
    // failed lookup, down after a call well within the limit.
    if (ret == 1 && c == 0) {
        // Seconds against milliseconds, hence the 1000: with a total of 12, a call under 6000 ms
        // lowers the additional value by 1. At 0 it stays, and a doubled call never lowers it.
        if (!dobrado && decorrido < (total / 2) * 1000 && adicional - 1 >= 0)
            geral.configuracao->GravaParametro("WS_TIMEOUT_ADICIONAL", (int)(adicional - 1));
    } else if (c == CURL_NOME_NAO_RESOLVIDO || c == CURL_TEMPO_ESGOTADO) {
        // The step of 2 must fit under the cap whole: 8 becomes 10, but 9 stays 9.
        if (adicional + 2 <= ADICIONAL_MAXIMO)
            geral.configuracao->GravaParametro("WS_TIMEOUT_ADICIONAL", (int)(adicional + 2));
    }

    // The level is asked first so that the masking is not paid for when the line would not be
    // written.
    if (resultado && Logger.registra(Log::INFO, 2))
        Logger.loga(Log::APP, Log::INFO, 2, "NfeWSCurl::executa saida=%s", mascaraSegredos(resultado).c_str());

    int r;
    if (ret == -4 || ret == -5) {
        r = ret;
    } else if (ret == 1 && resultado) {
        r = 0;
        // Both texts in one reading of the reply.
        const char* const nomes[] = {"cStat", "xMotivo"};
        char* valores[2];
        retorna_conteudo_tags(resultado, nomes, valores, 2);
        char* xMotivo = valores[1];
        // A missing or negative cStat counts as no code. Text that is not a number passes, since
        // atoi makes it 0.
        const bool semCodigo = !valores[0] || atoi(valores[0]) < 0;
        free(valores[0]);
        if (semCodigo) {
            Logger.loga(Log::APP, Log::ERRO, 2, "Erro ao recuperar codigo de retorno.");
            free(xMotivo);
        } else {
            if (!xMotivo) {
                Logger.loga(Log::APP, Log::ERRO, 2, "Erro ao recuperar motivo da mensagem de retorno.");
            } else {
                // Replaces any earlier motivo, cut to the buffer's size; it is set before
                // trataRetorno runs, so the subclass can read it there.
                snprintf(motivo, sizeof motivo, "%s", xMotivo);
                free(xMotivo);
                Logger.loga(Log::APP, Log::INFO, 2, "Retorno %s : %s", nomeCliente, motivo);
                r = trataRetorno(resultado);
            }
        }
    } else {
        Logger.loga(Log::APP, Log::ERRO, 2, "Erro ao executar chamada ao servico %s", nomeCliente);
        r = 0;
    }

    delete http;
    free(corpo);
    free(end);
    Logger.loga(Log::APP, Log::INFO, 2, "NfeWSCurl::executa - fim");
    return r;
}

// The HTTP client stays the caller's and is not deleted here. Returns what trataRetorno returns
// when a reply came, -4 when the exchange failed, and 0 for the rest, which includes a send that
// succeeded without a reply text.
int NfeWSCurl::executa(char*, EnviaHTTPNew* http, bool) {
    Logger.loga(Log::APP, Log::INFO, 2, "NfeWSCurl::executa - ini");
    if (!http) {
        Logger.loga(Log::APP, Log::ERRO, 2, "Erro ao executar chamada ao servico %s", nomeCliente);
        return 0;
    }
    const long conexao = minimo("WS_TIMEOUT_CONEXION", 4);
    const long envio = minimo("WS_TIMEOUT_ENVIO", 3);
    const long recepcao = minimo("WS_TIMEOUT_RECEPCION", 3);
    const long total = conexao + envio + recepcao;
    Logger.loga(Log::APP, Log::INFO, 2, "NfeWSCurl::executa - TOs global[%ld] cnx[%ld]", total, conexao);
    // No additional time-out on this road: the floors alone give 4 seconds to connect and 10 in
    // total.
    http->setTimeouts((int)conexao, (int)total);

    char* resposta = nullptr;
    incerto = false;
    int r = executaJSON(http, &resposta);
    // A failed transfer whose request had gone out: the service may have it.
    if (r == -4) incerto = http->pedidoSaiu();
    Logger.loga(Log::APP, Log::INFO, 2, "Serviço finalizado código retorno: (ret:%d)", r);
    if (resposta && Logger.registra(Log::INFO, 2))
        Logger.loga(Log::APP, Log::INFO, 2, "NfeWSCurl::executa saida=%s", mascaraSegredos(resposta).c_str());

    if (r == 1 && resposta) {
        // A reply with an HTTP error status comes here too, because executaJSON returns 1 for it;
        // a refusal of the keys is told separately, by recusaCredenciais.
        r = trataRetorno(resposta);
    } else {
        Logger.loga(Log::APP, Log::ERRO, 2, "Erro ao executar chamada ao servico %s", nomeCliente);
        if (r != -4) r = 0;
    }
    free(resposta);
    Logger.loga(Log::APP, Log::INFO, 2, "NfeWSCurl::executa - fim");
    return r;
}

// Returns enviaWS's code for the last send made, with that send's reply in *resposta. At most two
// sends are made, so a service that keeps answering 401 cannot cause a loop.
int NfeWSCurl::executaJSON(EnviaHTTPNew* http, char** resposta) {
    // The current company's record dies at the register's next lookup: copy
    // what the login needs.
    Empresa* empresa = geral.empresa;
    std::string chave, cadastro;
    if (empresa) {
        chave = chaveToken(empresa);
        aplicaToken(http, chave);
    } else {
        http->setAuthorizationHeader(nullptr);
    }
    // Copied before the send, because the second attempt must start from the address as the caller
    // set it.
    std::string url = http->getUrl() ? http->getUrl() : "";
    Logger.loga(Log::APP, Log::INFO, 2, "Chamando serviço %s", url.c_str());
    // Cleared first, so that a refusal found by an earlier call is not reported for this one.
    recusaCredenciais = RecusaCredenciais();
    int r = enviaWS(http, resposta);
    // A token sent and refused with the keys behind it (403), or refused
    // again after a new login: the keys are what the service will not take.
    auto recusaDoEnvio = [&] {
        // A refusal counts against the keys only when a token went with the request. The captures
        // are by reference, so after the second send this reads the second status and the second
        // reply.
        if (r != 1 || !statusRecusaCredenciais(http->getStatusHTTP()) || !http->isAuthorizationHeader()) return;
        recusaCredenciais.codigo = http->getStatusHTTP();
        recusaCredenciais.http = true;
        recusaCredenciais.texto = textoServicoHTTP(*resposta);
        recusaCredenciais.endereco = url;
        recusaCredenciais.onde = RecusaCredenciais::ENVIO;
    };
    // On the first send a 403 is final, while a 401 may just mean an old token and goes on to the
    // new login.
    if (r == 1 && http->getStatusHTTP() == 403) recusaDoEnvio();
    if (r != 1 || http->getStatusHTTP() != 401 || !empresa) return r;

    // A stale token would fail every call for good, since the engine logs in
    // only when none is stored: drop it, log in once, send once more.
    Logger.loga(Log::APP, Log::INFO, 2, "NfeWSCurl::executa - token recusado (HTTP 401): novo login e nova tentativa");
    geral.configuracao->GravaParametro(chave.c_str(), "NULL");
    std::string numero = empresa->NUMERO_CADASTRO, acesso = empresa->CHAVEACESSSO, parceiro = empresa->CHAVEPARCEIRO;
    int ambiente = empresa->AMBIENTE, pais = empresa->getPais();
    RecusaCredenciais login;
    Autentica::buscaTokenAcesso(ambiente, numero.c_str(), acesso.c_str(), parceiro.c_str(), pais, &login);
    std::fill(acesso.begin(), acesso.end(), '\0');
    // The first 401 reply is still in *resposta and is returned with its 1, so the caller has a
    // text to read along with the refusal.
    if (login.codigo > 0) {
        // Sent again without a token it would only be refused again.
        recusaCredenciais = login;
        return r;
    }
    // Reads the setting again under the same name, so the login must have stored its token there;
    // if it stored none, the second request goes without the header.
    aplicaToken(http, chave);
    // The first reply is released and the pointer cleared before the resend; otherwise it would
    // leak, or pass for the answer of a second send that failed.
    free(*resposta);
    *resposta = nullptr;
    http->setUrl(url.c_str(), nullptr);
    r = enviaWS(http, resposta);
    recusaDoEnvio();
    return r;
}

namespace {

// The message as the log shows it: the partner key masked wherever it
// shows, in one pass over the message; the message itself when it is not
// there. The clean stretch (inicioLimpo, fimLimpo) is left unscanned.
void logaMensagemSoap(const char* quem, const char* mensagem, size_t tamanho, const char* chaveParceiro,
                      size_t inicioLimpo, size_t fimLimpo) {
    const std::string_view texto(mensagem ? mensagem : "", tamanho);
    const std::string pk = escapaValorSoap(chaveParceiro);
    TextoReutilizado reutilizado;
    std::string& registro = *reutilizado;
    // An empty key must not be searched for: it would match at once, and the loop below would
    // never move forward.
    size_t p = pk.empty() ? std::string_view::npos : texto.find(pk);
    const bool trocada = p != std::string_view::npos;
    // The clean stretch where it lands in the text masked: moved by each
    // key replaced before it; one replaced inside it voids it.
    bool pula = fimLimpo > inicioLimpo && fimLimpo <= tamanho;
    size_t inicio = inicioLimpo, fim = fimLimpo;
    if (trocada) {
        const std::string mascarada = mascaraParaLog(pk.c_str());
        registro.reserve(tamanho + mascarada.size());
        size_t copiado = 0;
        for (; p != std::string_view::npos; p = texto.find(pk, copiado)) {
            registro.append(texto.data() + copiado, p - copiado).append(mascarada);
            copiado = p + pk.size();
            // Positions are compared with the stretch as it stood in the original message, while
            // inicio and fim follow the masked text. A 10-byte key at 20 masked to 4 bytes turns
            // [100, 200) into [94, 194). A key after the stretch moves nothing.
            if (copiado <= inicioLimpo) {
                inicio = inicio - pk.size() + mascarada.size();
                fim = fim - pk.size() + mascarada.size();
            } else if (p < fimLimpo) {
                pula = false;
            }
        }
        registro.append(texto.data() + copiado, tamanho - copiado);
    }
    const char* aMascarar = trocada ? registro.c_str() : texto.data();
    std::string guarda;
    Logger.loga(Log::APP, Log::INFO, 1, "%s::chamaServico - mensagemSoap [%d] %s", quem, (int)tamanho,
                pula ? mascaraSegredos(aMascarar, guarda, inicio, fim) : mascaraSegredos(aMascarar, guarda));
}

}  // namespace

// Returns 1 with the fixed result text, or -4 with codigoErro, motivo and the flags set. incerto
// is the one that matters for a resend: when true, the service may already have taken the
// document.
int NfeWSCurl::trocaSoapKovrena(const char* quem, EnviaHTTPNew* http, const char* end, const char* mensagem,
                                const char* chaveParceiro, const std::function<int(const char*)>& le,
                                char** resultado, char* (*respostaFixa)(), size_t inicioLimpo,
                                size_t fimLimpo) {
    size_t tamanho = mensagem ? strlen(mensagem) : 0;
    if (proxy && proxy->habilitado)
        http->setProxy(proxy->host, proxy->porta, proxy->usuario, proxy->senha, proxy->dominio);
    if (Logger.registra(Log::INFO, 1)) logaMensagemSoap(quem, mensagem, tamanho, chaveParceiro, inicioLimpo, fimLimpo);

    // The reply is read where the client received it.
    const char* resposta = nullptr;
    char* fixa = nullptr;
    int tamResposta = 0;
    // Everything the getters report is reset before the post, so nothing from an earlier exchange
    // survives.
    codigoErro = 0;
    incerto = false;
    esgotado = false;
    ilegivel = false;
    ultimoStatusHTTP = 0;
    const char* url = http->getUrl() ? http->getUrl() : (end ? end : "");
    if (http->PostSoap(end, nullptr, mensagem, tamanho, nullptr, &tamResposta) != 0) {
        url = http->getUrl() ? http->getUrl() : (end ? end : "");
        // A failure for which libcurl gave no code still needs a nonzero codigoErro, or it would
        // be taken for a success further down; an empty reply gets the same 5.
        codigoErro = http->codigoRetornoCurl != 0 ? http->codigoRetornoCurl : 5;
        incerto = http->pedidoSaiu();
        esgotado = http->codigoRetornoCurl == CURL_TEMPO_ESGOTADO;
        // Where and why, for the reply: "Erro de comunicação" alone says neither.
        snprintf(motivo, sizeof motivo, "%s (%s)", url, http->getFalhaCurl());
        Logger.loga(Log::APP, Log::ERRO, 0, "%s::chamaServico - falha na comunicação: %s%s", quem, motivo,
                    incerto ? "; o pedido saiu" : "; o pedido não saiu");
    } else {
        // Points into the HTTP client's own buffer: valid while that client lives and makes no
        // other request, and not to be freed here.
        resposta = http->respostaRecebida();
        ultimoStatusHTTP = http->getStatusHTTP();
    }
    if (respostaFixa) {
        // A fixed text also overrides a failed post: with the error cleared, le reads it as if it
        // had arrived.
        if ((fixa = respostaFixa())) {
            resposta = fixa;
            codigoErro = 0;
        }
    }
    if (codigoErro == 0) {
        if (resposta && *resposta) {
            if (Logger.registra(Log::INFO, 1)) {
                std::string guarda;
                Logger.loga(Log::APP, Log::INFO, 1, "%s::chamaServico - ret [%d] %s", quem, (int)strlen(resposta),
                            mascaraSegredos(resposta, guarda));
            }
            codigoErro = le(resposta);
        } else {
            codigoErro = 5;
        }
        // A fixed reply is left out, since the HTTP status does not describe it.
        if (codigoErro != 0 && !fixa) {
            // The service's answer, or a server's at a wrong address: the
            // status and its reason name which. A 4xx is a refusal of the
            // request itself (a wrong path, a method not allowed): the
            // document was not taken. Anything else may have been acted on.
            ilegivel = true;
            url = http->getUrl() ? http->getUrl() : url;
            const std::string status = http->getDescricaoStatusHTTP();
            incerto = !statusRecusaPedidoHTTP(ultimoStatusHTTP);
            snprintf(motivo, sizeof motivo, "%s (%s: %s)", url, status.empty() ? "HTTP" : status.c_str(),
                     resposta && *resposta ? "resposta que não é uma mensagem do serviço Kovrena" : "resposta vazia");
            Logger.loga(Log::APP, Log::ERRO, 0, "%s::chamaServico - resposta ilegível: %s%s", quem, motivo,
                        incerto ? "" : "; o serviço não aceitou o pedido");
        } else {
            // The service answered something we cannot read.
            incerto = codigoErro != 0;
        }
    }
    // resposta may point to this text, so it must not be used from here on.
    free(fixa);
    if (codigoErro != 0) return -4;
    stringcat(&textoResultado, RESULTADO_KOVRENA);
    *resultado = textoResultado;
    return 1;
}
