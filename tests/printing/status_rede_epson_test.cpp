// The Epson network status over UDP, against a responder on 127.0.0.1 at a
// port of its own (other tests' Epson printers ask the real port).
// These tests hold a CTest resource lock on the port (tests/CMakeLists.txt).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "impressora_simulada.h"
#include "printing/drivers_fabricantes.h"
#include "printing/impressora.h"
#include "respondedor_udp.h"
#include "suporte_impressora.h"

using standin::ImpressoraSimulada;
using standin::RespondedorUDP;

namespace {

std::string textoDe(char* p) {
    std::string s = p ? p : "<NULL>";
    free(p);
    return s;
}

// A status answer of the given length: "EPSON", then bytes 15 to 17.
std::string respostaEpson(unsigned char b15, unsigned char b16, unsigned char b17, size_t tamanho = 27,
                          const char* inicio = "EPSON") {
    std::string r(tamanho, '\0');
    memcpy(&r[0], inicio, strlen(inicio) < tamanho ? strlen(inicio) : tamanho);
    if (tamanho > 15) r[15] = (char)b15;
    if (tamanho > 16) r[16] = (char)b16;
    if (tamanho > 17) r[17] = (char)b17;
    return r;
}

const std::string PEDIDO_STATUS("EPSONQ\x03\x00\x00\x10\x00\x00\x00\x00", 14);

class StatusRedeEpson : public TesteImpressora {
protected:
    // The driver asks this responder's port for the length of the test.
    void aponta(const RespondedorUDP& udp) { DriverImpressoraEpson::portaStatus = udp.porta(); }
    void TearDown() override {
        DriverImpressoraEpson::portaStatus = DriverImpressoraEpson::PORTA_STATUS_UDP;
        TesteImpressora::TearDown();
    }
};

TEST_F(StatusRedeEpson, StringPorResposta) {
    struct {
        const char* nome;
        std::string resposta;
        const char* status;
    } casos[] = {
        {"fora de linha e gaveta", respostaEpson(0x1C, 0x00, 0x00), "00001001"},
        {"em linha", respostaEpson(0x10, 0x00, 0x00), "00101000"},
        {"tampa, erro e fim de papel", respostaEpson(0x30, 0x20, 0x0C), "01111100"},
        {"bytes malformados", respostaEpson(0x1D, 0xFF, 0xFF), "00101000"},
        {"silenciosa", "", "01001000"},
        {"outro cabecalho", respostaEpson(0x1C, 0x00, 0x00, 27, "XPSON"), "01001000"},
        // Bytes 15 to 17 never arrived: nothing is read from them.
        {"resposta curta", respostaEpson(0x1C, 0x00, 0x00, 15), "01001000"},
        {"so o cabecalho", "EPSON", "01001000"},
    };
    RespondedorUDP udp;
    ASSERT_TRUE(udp.ligado());
    aponta(udp);
    ImpressoraSimulada tcp;
    Impressora p("PADRAO");
    p.configura(("MODELO:EPSON|" + tcp.configuracao()).c_str());
    size_t pedidos = 0;
    for (auto& c : casos) {
        SCOPED_TRACE(c.nome);
        udp.defineResposta(c.resposta);
        EXPECT_EQ(textoDe(p.lerStatusImpressora()), c.status);
        std::vector<std::string> r = udp.pedidos();
        ASSERT_EQ(r.size(), ++pedidos);
        EXPECT_EQ(hex(bytesDe(r.back())), hex(bytesDe(PEDIDO_STATUS)));
    }
    // The serial status requests are never tried on a network Epson.
    Bytes tcpRecebido = tcp.recebido();
    Bytes dleEot = bytesDe({0x10, 0x04});
    EXPECT_EQ(std::search(tcpRecebido.begin(), tcpRecebido.end(), dleEot.begin(), dleEot.end()), tcpRecebido.end());
}

// The address is what follows "SERVIDOR:" up to "|": a port item after it
// does not change where the status is asked.
TEST_F(StatusRedeEpson, EnderecoSeguidoDePorta) {
    RespondedorUDP udp;
    ASSERT_TRUE(udp.ligado());
    aponta(udp);
    udp.defineResposta(respostaEpson(0x1C, 0x00, 0x00));
    ImpressoraSimulada tcp;
    Impressora p("PADRAO");
    p.configura(("MODELO:EPSON|SERVIDOR:127.0.0.1|PORTA:" + std::to_string(tcp.porta())).c_str());
    EXPECT_EQ(textoDe(p.lerStatusImpressora()), "00001001");
    EXPECT_EQ(udp.pedidos().size(), 1u);
}

}  // namespace
