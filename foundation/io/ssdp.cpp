#include "foundation/io/ssdp.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/doc_xml.h"
#include "foundation/io/driver_io_udp.h"
#include "foundation/io/envia_http.h"
#include "foundation/log.h"
#include "foundation/threads.h"

namespace {

const char* const GRUPO_SSDP = "239.255.255.250";
const int PORTA_SSDP = 1900;
const int TAMANHO_MENSAGEM = 8192;
const size_t TAMANHO_DESCRICAO = 20000;
const int ESPERA_DATAGRAMA_MS = 100;

// Case-insensitive, so the header names match in any case; the values are
// then taken from the original text (a URL path keeps its case).
std::string minusculas(const char* texto, size_t n) {
    std::string s(texto, n);
    for (char& c : s) c = (char)tolower((unsigned char)c);
    return s;
}

}  // namespace

int SSDPdadosDiscovery(const char* alvo, char* buffer, size_t tamanho) {
    if (!buffer || tamanho == 0) return 0;
    int n = snprintf(buffer, tamanho,
                     "M-SEARCH * HTTP/1.1\r\n"
                     "Host: %s:%d\r\n"
                     "MAN: \"ssdp:discover\"\r\n"
                     "MX: 3\r\n"
                     "ST: %s\r\n"
                     "User-Agent: %s\r\n"
                     "\r\n",
                     GRUPO_SSDP, PORTA_SSDP, alvo ? alvo : "", "POSIX UPnP/1.0 name/0.1");
    return n < 0 ? 0 : ((size_t)n >= tamanho ? (int)tamanho - 1 : n);
}

int SSDPenviaDiscovery(DriverIOUDP* udp) {
    if (!udp) return 0;
    char pedido[256];
    int n = SSDPdadosDiscovery("ssdp:all", pedido, sizeof pedido);
    return udp->EscreveString((const unsigned char*)pedido, n);
}

DocXml* SSDPbuscaConfig(const char* url) {
    std::unique_ptr<EnviaHTTP> http(new EnviaHTTP());
    if (!http->Inicia(url)) return nullptr;
    std::vector<char> resposta(TAMANHO_DESCRICAO);
    size_t tamanho = resposta.size();
    http->Recebimento(resposta.data(), tamanho);
    size_t n = http->Envia(nullptr, 0);
    // A full buffer has no NUL: a byte range, searched as one.
    const char* inicio = (const char*)memmem(resposta.data(), n, "<?xml", 5);
    if (!inicio) return nullptr;
    std::string xml(inicio, (size_t)(resposta.data() + n - inicio));
    return new DocXml(xml.c_str());
}

bool SSDPlocalizacao(const char* mensagem, size_t tamanho, char* url, size_t tamUrl, uint32_t* ip) {
    if (!mensagem || !url || tamUrl == 0) return false;
    std::string m = minusculas(mensagem, tamanho);
    // Devices announce themselves with NOTIFY and answer our M-SEARCH with 200.
    if (m.find("notify *") == std::string::npos && m.compare(0, 12, "http/1.1 200") != 0) return false;
    size_t p = m.find("\r\nlocation:");
    if (p == std::string::npos) return false;
    p += 11;
    while (p < m.size() && (m[p] == ' ' || m[p] == '\t')) p++;
    size_t fim = m.find("\r\n", p);
    if (fim == std::string::npos) fim = m.size();
    std::string local(mensagem + p, fim - p);
    // A NUL or a blank inside would make the text checked here differ from
    // the one fetched.
    for (unsigned char c : local)
        if (c <= 0x20 || c == 0x7f) return false;

    // The address is read from the location itself: only a literal IPv4
    // there names the device; a host name would be looked up elsewhere.
    if (minusculas(local.c_str(), local.size()).compare(0, 7, "http://") != 0) return false;
    size_t ini = 7;
    size_t fimEnd = local.find_first_of(":/", ini);
    if (fimEnd == std::string::npos) return false;
    std::string endereco = local.substr(ini, fimEnd - ini);
    struct in_addr a;
    if (inet_pton(AF_INET, endereco.c_str(), &a) != 1) return false;
    size_t barra = local.find('/', fimEnd);
    if (barra == std::string::npos) return false;
    if (local[fimEnd] == ':') {
        std::string porta = local.substr(fimEnd + 1, barra - fimEnd - 1);
        if (!portaValida(porta.c_str())) return false;
    }
    if (local.size() + 1 > tamUrl) return false;
    memcpy(url, local.c_str(), local.size() + 1);
    if (ip) *ip = a.s_addr;
    return true;
}

uint32_t SSDPbuscaIP(const char* nome, int timeoutSegundos) {
    if (!nome) return 0;
    unsigned long inicio = IniciaTimeoutMS();
    char configuracao[64];
    snprintf(configuracao, sizeof configuracao, "MULTICAST:%s|BIND:%d|BLOQUEANTE:0", GRUPO_SSDP, PORTA_SSDP);
    std::unique_ptr<DriverIOUDP> udp(new DriverIOUDP(configuracao));
    SSDPenviaDiscovery(udp.get());

    std::vector<unsigned char> mensagem(TAMANHO_MENSAGEM);
    while (udp->Detecta() &&
           (timeoutSegundos <= 0 || !VerificaTimeoutMS(inicio, (unsigned long)timeoutSegundos * 1000UL))) {
        // One datagram at a time: what is buffered is always whole ones, and
        // taking in the next only when the buffer is empty keeps them apart.
        if (udp->buffered() == 0 && udp->SincronizaBuffer(ESPERA_DATAGRAMA_MS) <= 0) continue;
        int n = udp->buffered();
        int copia = n < TAMANHO_MENSAGEM ? n : TAMANHO_MENSAGEM;
        memcpy(mensagem.data(), udp->getBufferRX(), (size_t)copia);
        udp->LeString(nullptr, n);

        char url[512];
        uint32_t ip = 0;
        if (!SSDPlocalizacao((const char*)mensagem.data(), (size_t)copia, url, sizeof url, &ip)) continue;
        std::unique_ptr<DocXml> descricao(SSDPbuscaConfig(url));
        if (!descricao || !descricao->raiz()) continue;
        char* nomeDispositivo = BuscaElementoValor(descricao->raiz(), "friendlyName");
        bool igual = nomeDispositivo && strcmp(nomeDispositivo, nome) == 0;
        free(nomeDispositivo);
        if (igual) {
            Logger.loga(Log::APP, Log::INFO, 2, "SSDPbuscaIP - %s em %s", nome, url);
            return ip;
        }
    }
    return 0;
}
