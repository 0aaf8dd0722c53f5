#include <dlfcn.h>
#include <libusb.h>
#include <stdio.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ambiente_teste.h"
#include "foundation/io/driver_io_usb.h"
#include "libusb_substituto.h"

namespace su = substituto_usb;

namespace {

su::Dispositivo impressora(uint16_t vendor, uint16_t produto) {
    su::Dispositivo d;
    d.vendor = vendor;
    d.produto = produto;
    return d;
}

const std::string ESC_ARROBA("\x1b\x40", 2);

}  // namespace

// Every test starts with no device; none may leave a libusb context behind.
class TransporteUSB : public TesteComDiretorio {
protected:
    void SetUp() override {
        TesteComDiretorio::SetUp();
        su::reinicia();
        ambiente->congela(1765000000);
    }
    void TearDown() override {
        EXPECT_EQ(su::contextosVivos(), 0);
        EXPECT_EQ(su::listasVivas(), 0);
        EXPECT_EQ(su::usosContextoPadrao(), 0);
        TesteComDiretorio::TearDown();
    }
};

TEST_F(TransporteUSB, OProgramaDeTesteUsaOSubstituto) {
    Dl_info info{};
    ASSERT_NE(dladdr((void*)&libusb_init, &info), 0);
    EXPECT_NE(std::string(info.dli_fname).find("kovrena_libusb_substituto"), std::string::npos) << info.dli_fname;
}

TEST_F(TransporteUSB, ConfiguracaoPorCaso) {
    struct Caso {
        const char* texto;
        bool reabre;
        bool recusado;
        int vendor;
        int produto;
        const char* baud;
        int64_t timeout0;
    } casos[] = {
        {"USB:04b8:0202|MODELO:EPSON", true, false, 0x04b8, 0x0202, "", -1},
        {"MODELO:EPSON|USB:04B8:0E15", true, false, 0x04b8, 0x0e15, "", -1},
        {"USB:04b8:0202|USB:0519:0001", true, false, 0x0519, 0x0001, "", -1},
        {"BAUD:115200,n,8,1|TIMEOUT:7,0,0,5,5", false, false, 0, 0, "115200,n,8,1", 7},
        {"X:1|USB:04b8:0202", false, false, 0, 0, "", -1},
        {"USB:04b8:0202|X:1|BAUD:9600", true, false, 0x04b8, 0x0202, "", -1},
        {"USB:AUTO", false, true, 0, 0, "", -1},
        {"USB:04b8", false, true, 0, 0, "", -1},
        {"USB:004b8:0202", false, true, 0, 0, "", -1},
        {"USB:04b8:02g2", false, true, 0, 0, "", -1},
        {"BAUD:115200,n,8,1,extra", false, true, 0, 0, "", -1},
        {"TIMEOUT:1,x", false, true, 0, 0, "", -1},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.texto);
        std::unique_ptr<DriverIOUSB> t(new DriverIOUSB());
        EXPECT_EQ(t->ParserConfiguracao(c.texto), c.reabre);
        EXPECT_EQ(t->recusado(), c.recusado);
        EXPECT_EQ(t->vendor(), c.vendor);
        EXPECT_EQ(t->produto(), c.produto);
        EXPECT_STREQ(t->baud(), c.baud);
        EXPECT_EQ(t->timeouts()[0], c.timeout0);
    }
}

TEST_F(TransporteUSB, AbreAImpressoraNumContextoProprioEEnviaEscArrobaUmaVez) {
    int outro = su::adiciona(impressora(0x04b8, 0x0202));
    int i = su::adiciona(impressora(0x04b8, 0x0e15));
    {
        std::unique_ptr<DriverIOUSB> t(new DriverIOUSB());
        ASSERT_EQ(t->Inicializa("USB:04b8:0e15|MODELO:EPSON"), 1);
        EXPECT_EQ(t->Detecta(), 1);
        EXPECT_EQ(su::escrito(i), ESC_ARROBA);
        EXPECT_EQ(su::escrito(outro), "");
        EXPECT_EQ(su::abertos(outro), 0);
        EXPECT_EQ(su::timeoutsEscrita(i), std::vector<unsigned int>{1000});
        EXPECT_EQ(su::interfacesReivindicadas(i), 1);
        EXPECT_TRUE(su::detachAutomatico(i));
        EXPECT_EQ(su::contextosVivos(), 1);
        EXPECT_EQ(t->enderecoEntrada(), 0x81);
        EXPECT_EQ(t->enderecoSaida(), 0x02);
        EXPECT_GE(ambiente->dormido(), 100);   // the pause after the claim
    }
    EXPECT_EQ(su::abertos(i), 0);
    EXPECT_EQ(su::interfacesReivindicadas(i), 0);
}

TEST_F(TransporteUSB, AberturaRecusadaFechaTudoEmCadaCaminho) {
    struct Caso {
        const char* nome;
        su::Dispositivo d;
        const char* configuracao;
        int erroInit;
    };
    su::Dispositivo semImpressora = impressora(0x1234, 0x0001);
    semImpressora.interfaces[0].classe = 3;
    su::Dispositivo descritor = impressora(0x1234, 0x0001);
    descritor.erroDescritor = LIBUSB_ERROR_IO;
    su::Dispositivo config = impressora(0x1234, 0x0001);
    config.erroConfiguracao = LIBUSB_ERROR_IO;
    su::Dispositivo semInterfaces = impressora(0x1234, 0x0001);
    semInterfaces.interfaces.clear();
    su::Dispositivo claim = impressora(0x1234, 0x0001);
    claim.interfaces.push_back(su::Interface());
    claim.interfaceRecusada = 1;
    Caso casos[] = {
        {"sem dispositivo", impressora(0x1234, 0x0002), "USB:1234:0001", 0},
        {"nao e impressora", semImpressora, "USB:1234:0001", 0},
        {"descritor", descritor, "USB:1234:0001", 0},
        {"configuracao", config, "USB:1234:0001", 0},
        {"sem interfaces", semInterfaces, "USB:1234:0001", 0},
        {"claim recusado", claim, "USB:1234:0001", 0},
        {"libusb nao inicia", impressora(0x1234, 0x0001), "USB:1234:0001", LIBUSB_ERROR_OTHER},
        {"sem chave USB", impressora(0x1234, 0x0001), "MODELO:EPSON", 0},
        {"valor recusado", impressora(0x1234, 0x0001), "USB:AUTO", 0},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        su::reinicia();
        int i = su::adiciona(c.d);
        su::falhaInit(c.erroInit);
        std::unique_ptr<DriverIOUSB> t(new DriverIOUSB());
        EXPECT_EQ(t->Inicializa(c.configuracao), 0);
        EXPECT_EQ(t->Detecta(), 0);
        EXPECT_EQ(t->EscreveString((const unsigned char*)"ab", 2), -1);
        EXPECT_EQ(su::contextosVivos(), 0);
        EXPECT_EQ(su::abertos(i), 0);
        EXPECT_EQ(su::interfacesReivindicadas(i), 0);
        EXPECT_EQ(su::escrito(i), "");
    }
}

TEST_F(TransporteUSB, PrimeirosEndpointsNaoDeControleDeCadaDirecao) {
    su::Dispositivo d = impressora(0x0519, 0x0003);
    d.interfaces[0] = su::Interface(0x85, 0x06);
    d.interfaces[0].classe = 0xff;
    d.interfaces[0].tipo = LIBUSB_TRANSFER_TYPE_CONTROL;
    su::Interface a(0x83, 0x01);
    a.tipo = LIBUSB_TRANSFER_TYPE_INTERRUPT;
    su::Interface b(0x84, 0x05);
    d.interfaces.push_back(a);
    d.interfaces.push_back(b);
    int i = su::adiciona(d);
    std::unique_ptr<DriverIOUSB> t(new DriverIOUSB());
    ASSERT_EQ(t->Inicializa("USB:0519:0003"), 1);
    EXPECT_EQ(t->enderecoEntrada(), 0x83);
    EXPECT_EQ(t->enderecoSaida(), 0x01);
    EXPECT_EQ(su::interfacesReivindicadas(i), 3);
}

TEST_F(TransporteUSB, RespostaLidaAosPoucosPelaPosicaoDeLeitura) {
    int i = su::adiciona(impressora(0x04b8, 0x0202));
    std::unique_ptr<DriverIOUSB> t(new DriverIOUSB());
    ASSERT_EQ(t->Inicializa("USB:04b8:0202"), 1);
    su::respondeA(i, "\x1d\x49\x43", "_TM-T");
    const unsigned char pedido[] = {0x1d, 0x49, 0x43};
    ASSERT_EQ(t->EscreveString(pedido, 3), 3);
    EXPECT_EQ(t->recebeResposta(5, 200, false, 0), 5);
    EXPECT_STREQ((const char*)t->getBufferRX(), "_TM-T");

    unsigned char dois[2];
    EXPECT_EQ(t->LeString(dois, 2), 2);
    EXPECT_EQ(std::string((char*)dois, 2), "_T");
    EXPECT_EQ(t->posicaoLeitura(), 2);
    EXPECT_EQ(t->Recebido(), 3);
    EXPECT_EQ(t->LeByte(), 'M');
    unsigned char resto[8];
    EXPECT_EQ(t->LeString(resto, 8), 2);
    EXPECT_EQ(std::string((char*)resto, 2), "-T");
    EXPECT_EQ(t->posicaoLeitura(), 0);
    EXPECT_EQ(t->buffered(), 0);
    EXPECT_EQ(t->LeByte(), 0);
    EXPECT_EQ(t->getBufferRX()[0], 0);

    // A new write drops what was not read, so its answer stands alone.
    su::enfileiraResposta(i, "velho");
    su::respondeA(i, "\x10\x04\x01", "\x12");
    const unsigned char status[] = {0x10, 0x04, 0x01};
    ASSERT_EQ(t->EscreveString(status, 3), 3);
    EXPECT_EQ(t->recebeResposta(1, 50, false, 0), 1);
    EXPECT_STREQ((const char*)t->getBufferRX(), "\x12");
}

TEST_F(TransporteUSB, EscritaParcialEEscritaQueNuncaAnda) {
    su::Dispositivo aos3 = impressora(0x04b8, 0x0202);
    aos3.aceitaPorTransferencia = 3;
    int i = su::adiciona(aos3);
    std::unique_ptr<DriverIOUSB> t(new DriverIOUSB());
    ASSERT_EQ(t->Inicializa("USB:04b8:0202"), 1);
    const std::string texto = "0123456789";
    EXPECT_EQ(t->EscreveString((const unsigned char*)texto.data(), 10), 10);
    EXPECT_EQ(su::escrito(i), ESC_ARROBA + texto);
    EXPECT_EQ(su::timeoutsEscrita(i).size(), 1u + 4u);

    // Time-outs that move nothing use the 50 attempts and give 0; the
    // opening goes on without its first bytes.
    su::Dispositivo parada = impressora(0x04b8, 0x0203);
    parada.aceitaPorTransferencia = 0;
    int p = su::adiciona(parada);
    std::unique_ptr<DriverIOUSB> u(new DriverIOUSB());
    ASSERT_EQ(u->Inicializa("USB:04b8:0203"), 1);
    EXPECT_EQ(su::timeoutsEscrita(p).size(), 50u);
    EXPECT_EQ(u->EscreveString((const unsigned char*)texto.data(), 10), 0);
    EXPECT_EQ(su::timeoutsEscrita(p).size(), 100u);
    EXPECT_EQ(u->Detecta(), 1);

    // Other errors too, each followed by a pause.
    su::Dispositivo erro = impressora(0x04b8, 0x0204);
    erro.erroEscrita = LIBUSB_ERROR_IO;
    int e = su::adiciona(erro);
    std::unique_ptr<DriverIOUSB> v(new DriverIOUSB());
    ASSERT_EQ(v->Inicializa("USB:04b8:0204"), 1);
    int64_t antes = ambiente->dormido();
    EXPECT_EQ(v->EscreveString((const unsigned char*)texto.data(), 10), 0);
    EXPECT_EQ(su::timeoutsEscrita(e).size(), 100u);
    EXPECT_GE(ambiente->dormido() - antes, 50 * 200);
}

TEST_F(TransporteUSB, FecharUmaImpressoraNaoEncerraALibusbDaOutra) {
    int a = su::adiciona(impressora(0x04b8, 0x0202));
    int b = su::adiciona(impressora(0x0519, 0x0001));
    std::unique_ptr<DriverIOUSB> ta(new DriverIOUSB());
    std::unique_ptr<DriverIOUSB> tb(new DriverIOUSB());
    ASSERT_EQ(ta->Inicializa("USB:04b8:0202"), 1);
    ASSERT_EQ(tb->Inicializa("USB:0519:0001"), 1);
    EXPECT_EQ(su::contextosVivos(), 2);
    ta.reset();
    EXPECT_EQ(su::contextosVivos(), 1);
    EXPECT_EQ(su::abertos(a), 0);
    // The stand-in stops the program on a transfer in an ended context.
    EXPECT_EQ(tb->EscreveString((const unsigned char*)"xy", 2), 2);
    EXPECT_EQ(su::escrito(b), ESC_ARROBA + "xy");

    // Reconfiguring with another id closes the first device, then opens the
    // new one in a fresh context; a refused id closes it too.
    int c = su::adiciona(impressora(0x0dd4, 0x0205));
    EXPECT_EQ(tb->Configura("USB:0dd4:0205"), 1);
    EXPECT_EQ(su::abertos(b), 0);
    EXPECT_EQ(su::abertos(c), 1);
    EXPECT_EQ(su::contextosVivos(), 1);
    EXPECT_EQ(tb->Configura("MODELO:X"), 1);   // no id: keeps what is open
    EXPECT_EQ(tb->Configura("USB:0dd4"), 0);
    EXPECT_EQ(su::abertos(c), 0);
    EXPECT_EQ(tb->Detecta(), 0);
}

TEST_F(TransporteUSB, ImpressoraQueSaiDaUSBFechaOTransporte) {
    int i = su::adiciona(impressora(0x04b8, 0x0202));
    std::unique_ptr<DriverIOUSB> t(new DriverIOUSB());
    ASSERT_EQ(t->Inicializa("USB:04b8:0202"), 1);
    su::desconecta(i);
    int64_t antes = ambiente->dormido();
    EXPECT_EQ(t->EscreveString((const unsigned char*)"abc", 3), -1);
    EXPECT_LT(ambiente->dormido() - antes, 1000);   // no round of retries
    EXPECT_EQ(t->Detecta(), 0);
    EXPECT_EQ(su::contextosVivos(), 0);
    EXPECT_EQ(su::abertos(i), 0);
    EXPECT_EQ(t->EscreveString((const unsigned char*)"abc", 3), -1);
    EXPECT_EQ(t->recebeResposta(1, 10, false, 0), 0);
}

TEST_F(TransporteUSB, ListaDosDispositivosEmContextoProprio) {
    su::adiciona(impressora(0x04b8, 0x0202));
    su::adiciona(impressora(0x1d6b, 0x0002));
    su::Dispositivo ruim = impressora(0x0519, 0x0001);
    ruim.erroDescritor = LIBUSB_ERROR_IO;
    su::adiciona(ruim);
    su::adiciona(impressora(0x0dd4, 0x0205));
    std::vector<IdUSB> ids = DriverIOUSB::listaDispositivos();
    ASSERT_EQ(ids.size(), 2u);   // ends at the unreadable descriptor
    EXPECT_EQ(ids[0].vendor, 0x04b8);
    EXPECT_EQ(ids[0].produto, 0x0202);
    EXPECT_EQ(ids[1].vendor, 0x1d6b);
    su::falhaInit(LIBUSB_ERROR_OTHER);
    EXPECT_TRUE(DriverIOUSB::listaDispositivos().empty());
}

TEST_F(TransporteUSB, ALibusbDoSistemaNaoAchaDispositivo) {
    std::string cmd = std::string(KOVRENA_AUXILIAR_USB) + " '" + raiz + "' 04b8:0202";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char linha[128] = {0};
    ASSERT_NE(fgets(linha, sizeof linha, p), nullptr);
    EXPECT_EQ(pclose(p), 0);
    EXPECT_STREQ(linha, "0 0 0\n");
}
