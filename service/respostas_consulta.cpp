/*
 * Builds two small XML replies, each in a local createxml driven in fixed order: start, open
 * group, elements, close group. A failed step yields NULL, not partial XML.
 */
#include "service/respostas_consulta.h"

#include <string>

#include "config/validade_certificado.h"
#include "foundation/createxml.h"

char* xmlDataHoraUF(const char* dataHora, int cUF) {
    if (!dataHora) return nullptr;
    createxml x;
    // Group calls succeed with 1, element calls with 0, so the comparisons differ on purpose.
    if (x.Inicia() != 1 || x.AbreGrupo("DataHoraUF") != 1 || x.ElementoTexto("dhDataHora", dataHora) != 0 ||
        x.ElementoFormato("cUF", "%02d", cUF) != 0 || x.FechaGrupo() != 1)
        return nullptr;
    return x.Dados();
}

char* xmlDataValidadeCertificado(const char* momento, time_t agora) {
    std::string data = dataValidadeCertificado(momento);
    if (data.empty()) return nullptr;
    createxml x;
    // The days are counted from momento itself, not from the reformatted data.
    if (x.Inicia() != 1 || x.AbreGrupo("DataValidadeCertificado") != 1 ||
        x.ElementoTexto("DataValidade", data.c_str()) != 0 ||
        x.ElementoFormato("DiasRestantes", "%d", diasRestantesCertificado(momento, agora)) != 0 ||
        x.FechaGrupo() != 1)
        return nullptr;
    return x.Dados();
}
