// An SSDP datagram as the look-up reads it: the location taken from it, and
// that location split for the HTTP fetch. Whatever comes off the network,
// only a literal IPv4 "http://" location is taken, and what reaches the
// request line and the transport's settings is plain.
#include <arpa/inet.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "foundation/io/ssdp.h"
#include "fuzz_suporte.h"
#include "foundation/io/envia_http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    char url[512];
    uint32_t ip = 0;
    if (SSDPlocalizacao((const char*)dados, tamanho, url, sizeof url, &ip)) {
        EXIGE(strncasecmp(url, "http://", 7) == 0);
        char host[128], caminho[128];
        int porta = 0;
        if (interpretaUrlHTTP(url, host, caminho, &porta)) {
            struct in_addr a;
            EXIGE(inet_pton(AF_INET, host, &a) == 1);
            EXIGE(a.s_addr == ip);
            EXIGE(caminho[0] == '/');
        }
    }
    // Any text as a URL.
    std::string texto = comoTexto(dados, tamanho);
    char host[128], caminho[128];
    int porta = 0;
    if (interpretaUrlHTTP(texto.c_str(), host, caminho, &porta)) {
        EXIGE(porta >= 1 && porta <= 65535);
        EXIGE(host[0] && strlen(host) < sizeof host && strlen(caminho) < sizeof caminho);
        EXIGE(strpbrk(host, "|:/ \r\n") == nullptr);
        EXIGE(strpbrk(caminho, " \r\n\t") == nullptr);
        EXIGE(caminho[0] == '\0' || caminho[0] == '/');
    }
    return 0;
}
