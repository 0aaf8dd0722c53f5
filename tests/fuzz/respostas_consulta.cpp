// The date-time and certificate-validity answers: the stored expiry moment
// and the service's date-time text are outside input. The days left are 0
// for a moment that has passed or cannot be read. The first line is the
// text, the second a clock in seconds and a state code.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include <libxml/parser.h>

#include "fuzz_suporte.h"
#include "config/validade_certificado.h"
#include "service/respostas_consulta.h"

namespace {

bool bemFormado(const std::string& xml) {
    xmlDocPtr d = xmlReadMemory(xml.data(), (int)xml.size(), nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR |
                                                                                   XML_PARSE_NOWARNING);
    xmlFreeDoc(d);
    return d != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    std::string texto = comoTexto(dados, tamanho);
    size_t quebra = texto.find('\n');
    std::string primeiro = texto.substr(0, quebra);
    long long relogio = 0;
    int uf = 0;
    if (quebra != std::string::npos) sscanf(texto.c_str() + quebra + 1, "%lld %d", &relogio, &uf);
    const time_t agora = (time_t)(relogio % 253402300800LL);

    bool nulo = false;
    std::string validade = tomaTexto(xmlDataValidadeCertificado(primeiro.c_str(), agora), &nulo);
    if (!nulo) {
        EXIGE(primeiro.size() == 25);
        const std::string inicio = "<DataValidadeCertificado><DataValidade>";
        EXIGE(validade.compare(0, inicio.size(), inicio) == 0);
        // Digits in the places it takes come out as they are (other bytes may
        // be escaped or re-encoded on the way into XML).
        std::string esperado = primeiro.substr(8, 2) + primeiro.substr(5, 2) + primeiro.substr(0, 4) +
                               primeiro.substr(11, 2) + primeiro.substr(14, 2);
        if (esperado.find_first_not_of("0123456789") == std::string::npos)
            EXIGE(validade.compare(inicio.size(), 12, esperado) == 0);
        size_t dias = validade.find("<DiasRestantes>");
        EXIGE(dias != std::string::npos && validade[dias + 15] != '-');
        time_t instante = 0;
        if (!instanteValidadeCertificado(primeiro.c_str(), &instante) || instante <= agora)
            EXIGE(validade.compare(dias, 17, "<DiasRestantes>0<") == 0);
        EXIGE(bemFormado(validade));
    }

    std::string dataHora = tomaTexto(xmlDataHoraUF(primeiro.c_str(), uf), &nulo);
    if (!nulo) {
        EXIGE(dataHora.compare(0, 24, "<DataHoraUF><dhDataHora>") == 0);
        EXIGE(bemFormado(dataHora));
    }
    return 0;
}
