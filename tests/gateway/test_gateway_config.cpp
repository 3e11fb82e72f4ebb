// The hub's live-tag logic without servers: reading a tag file with brokers and devices, how
// Modbus reads are grouped into requests, how registers decode, and how MQTT payloads become
// values.

#include "gateway/LiveValues.h"
#include "gateway/ModbusPlan.h"
#include "gateway/MqttPayload.h"
#include "gateway/NumberText.h"
#include "gateway/TagFile.h"
#include "gateway/TagTable.h"
#include "gateway/WireText.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <limits>

using namespace gateway;

Q_DECLARE_METATYPE(gateway::MqttValue::Fault)

class TestGatewayConfig : public QObject {
    Q_OBJECT

private slots:
    void readsEverySource();
    void statusTagsStandAtTheirSource();
    void sourceTextsTellChanges_data();
    void sourceTextsTellChanges();
    void exampleFileReads();
    void modbusDocExamplesRead();
    void refusesFaults_data();
    void refusesFaults();
    void namesTreeTags_data();
    void namesTreeTags();
    void checksClientCertificateFiles_data();
    void checksClientCertificateFiles();
    void acceptsLimits_data();
    void acceptsLimits();
    void readsOldNumbering_data();
    void readsOldNumbering();
    void readsSerialLines();
    void namesExceptions_data();
    void namesExceptions();
    void formatsNumbers_data();
    void formatsNumbers();
    void groupsReads_data();
    void groupsReads();
    void decodesRegisters_data();
    void decodesRegisters();
    void takesMqttValues_data();
    void takesMqttValues();
    void readsEveryTagOfATopic();
    void statusAnswerGivesEveryQuality();
};

void TestGatewayConfig::readsEverySource() {
    qputenv("SVC_TEST_MQTT_PASSWORD", "s3cret word");
    QStringList errors;
    const HubConfig config = ParseHubConfig(
        "Sim\tnumber\tbase=3\n"
        // tags may name sources that come later in the file
        "Boiler Temp\tmqtt\tbroker=plant topic=site/boiler json=data.temp decimals=1 stale=30\n"
        "Kiln Speed\tmodbus\tdevice=plc table=input address=7 type=float32 order=CDAB "
        "scale=0.5 offset=-1 decimals=2\n"
        "Pump Run\tmodbus\tdevice=plc table=coil address=3\n"
        "plant\tbroker\thost=localhost port=8883 clientid=hub1 user=ops "
        "passwordenv=SVC_TEST_MQTT_PASSWORD cafile=/etc/ca.pem keepalive=20 qos=1 protocol=5\n"
        "plc\tdevice\thost=10.0.0.5 port=1502 unit=3 poll=0.25 timeout=2 gap=4\n"
        "all\tmqtt-tree\tbroker=plant filter=site/+/# prefix=Site. json=v scale=2 max=50 "
        "stale=5 qos=1\n",
        &errors);
    QCOMPARE(errors, QStringList());
    QCOMPARE((std::vector<size_t>{config.tags.size(), config.brokers.size(), config.devices.size(),
                                  config.mqttTags.size(), config.modbusTags.size()}),
             (std::vector<size_t>{4, 1, 1, 1, 2}));
    QCOMPARE(config.tags[1].kind, TagDef::Kind::Live);
    QCOMPARE(config.staleMs, (std::vector<qint64>{30000, 0, 0}));

    const MqttBroker& b = config.brokers[0];
    QCOMPARE(std::tie(b.host, b.port, b.clientId, b.user, b.password, b.caFile, b.keepAliveSeconds,
                      b.qos, b.protocolVersion),
             std::tuple(QString("localhost"), quint16(8883), QString("hub1"), QString("ops"),
                        QString("s3cret word"), QString("/etc/ca.pem"), 20, 1, 5));
    const MqttTag& m = config.mqttTags[0];
    QCOMPARE(
        std::tie(m.broker, m.slot, m.topic, m.jsonPath, m.decimals, m.qos),
        std::tuple(0, config.tags[1].slot, QByteArray("site/boiler"), QString("data.temp"), 1, -1));

    const ModbusDevice& d = config.devices[0];
    QCOMPARE(std::tie(d.host, d.port, d.unit, d.pollMs, d.timeoutMs, d.maxGap),
             std::tuple(QString("10.0.0.5"), quint16(1502), 3, 250, 2000, 4));
    const ModbusTag& speed = config.modbusTags[0];
    QCOMPARE(std::tie(speed.device, speed.table, speed.address, speed.type, speed.order,
                      speed.scale, speed.offset, speed.decimals),
             std::tuple(0, ModbusTable::InputRegister, 7, ModbusType::Float32, WordOrder::CDAB, 0.5,
                        -1.0, 2));
    QCOMPARE(config.modbusTags[1].type, ModbusType::Bool); // a coil is a bit by default

    QCOMPARE(config.mqttTrees.size(), size_t(1));
    const MqttTree& t = config.mqttTrees[0];
    QCOMPARE(std::tie(t.name, t.broker, t.filter, t.prefix, t.read.jsonPath, t.read.scale,
                      t.read.decimals, t.read.qos, t.maxTags, t.staleMs),
             std::tuple(QString("all"), 0, QByteArray("site/+/#"), QByteArray("Site."),
                        QString("v"), 2.0, 0, 1, 50, qint64(5000)));
}

// How a tree names the tag of a topic: its prefix, then the topic's levels joined by ".".
// A topic that makes no valid tag name makes no tag.
void TestGatewayConfig::namesTreeTags_data() {
    QTest::addColumn<QByteArray>("prefix");
    QTest::addColumn<QByteArray>("topic");
    QTest::addColumn<QByteArray>("name"); // empty: none
    QTest::newRow("levels") << QByteArray() << QByteArray("plant/boiler/temp")
                            << QByteArray("plant.boiler.temp");
    QTest::newRow("prefix") << QByteArray("Site.") << QByteArray("boiler/temp")
                            << QByteArray("Site.boiler.temp");
    QTest::newRow("one level") << QByteArray("A ") << QByteArray("x") << QByteArray("A x");
    QTest::newRow("empty levels") << QByteArray() << QByteArray("/a//b/") << QByteArray(".a..b.");
    QTest::newRow("UTF-8") << QByteArray() << QByteArray("usine/t\xC3\xA9mp")
                           << QByteArray("usine.t\xC3\xA9mp");
    QTest::newRow("comma") << QByteArray() << QByteArray("a/b,c") << QByteArray();
    QTest::newRow("TAB") << QByteArray() << QByteArray("a/b\tc") << QByteArray();
    QTest::newRow("ESC") << QByteArray() << QByteArray("a/\x1B[2J") << QByteArray();
    QTest::newRow("longest") << QByteArray("P") << QByteArray(MaxTreeTagNameBytes - 1, 'x')
                             << "P" + QByteArray(MaxTreeTagNameBytes - 1, 'x');
    QTest::newRow("too long") << QByteArray("P") << QByteArray(MaxTreeTagNameBytes, 'x')
                              << QByteArray();
}

void TestGatewayConfig::namesTreeTags() {
    QFETCH(QByteArray, prefix);
    QFETCH(QByteArray, topic);
    QFETCH(QByteArray, name);
    MqttTree tree;
    tree.prefix = prefix;
    QCOMPARE(TreeTagName(tree, topic), name);
}

// A status tag stands where its source's line is, among the tags, in a slot of its own.
void TestGatewayConfig::statusTagsStandAtTheirSource() {
    QStringList errors;
    const HubConfig config =
        ParseHubConfig("A\tmqtt\tbroker=plant topic=a\n"
                       "plant\tbroker\tport=1884 statustag=Plant Link   keepalive=20\n"
                       "B\tmodbus\tdevice=plc address=1\n"
                       "plc\tdevice\tSTATUSTAG=PLC1 Status\n"
                       "spare\tdevice\tport=1503\n"
                       "C\tnumber\tbase=1\n",
                       &errors);
    QCOMPARE(errors, QStringList());
    QStringList names;
    for (const TagDef& tag : config.tags)
        names << QString::fromUtf8(tag.name);
    QCOMPARE(names, (QStringList{"A", "Plant Link", "B", "PLC1 Status", "C"}));
    QCOMPARE(config.brokers[0].keepAliveSeconds, 20);
    QCOMPARE(config.brokers[0].statusTag, QByteArray("Plant Link"));
    QCOMPARE(config.brokers[0].statusSlot, config.tags[1].slot);
    QCOMPARE(config.devices[0].statusSlot, config.tags[3].slot);
    QCOMPARE(config.devices[1].statusSlot, qsizetype(-1));
    QCOMPARE(config.tags[1].kind, TagDef::Kind::Live);
    // Every live slot is taken once, and a status tag is never stale.
    QCOMPARE(config.staleMs.size(), size_t(4));
    std::vector<qsizetype> liveSlots;
    for (const TagDef& tag : config.tags)
        if (tag.kind == TagDef::Kind::Live)
            liveSlots.push_back(tag.slot);
    std::sort(liveSlots.begin(), liveSlots.end());
    QCOMPARE(liveSlots, (std::vector<qsizetype>{0, 1, 2, 3}));
    QCOMPARE(config.staleMs[size_t(config.devices[0].statusSlot)], qint64(0));
}

// A reload keeps a source whose text is the same: its line and its tags' lines, in order,
// wherever they stand in the file and whatever else changed.
void TestGatewayConfig::sourceTextsTellChanges_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<bool>("brokerSame");
    QTest::addColumn<bool>("deviceSame");
    const QByteArray broker = "site\tbroker\tport=1884\n";
    const QByteArray device = "plc\tdevice\tport=1502\n";
    const QByteArray a = "A\tmqtt\tbroker=site topic=a\n";
    const QByteArray b = "B\tmqtt\tbroker=site topic=b\n";
    const QByteArray p = "P\tmodbus\tdevice=plc address=1\n";
    const QByteArray all = broker + device + a + b + p;
    QTest::newRow("same") << all << all << true << true;
    QTest::newRow("simulated tag added and lines moved")
        << all << "S\tnumber\n" + p + device + a + "# note\n" + broker + b << true << true;
    QTest::newRow("CR line ends") << all << QByteArray(all).replace("\n", "\r\n") << true << true;
    QTest::newRow("device line edited")
        << all << broker + "plc\tdevice\tport=1502 poll=2\n" + a + b + p << true << false;
    QTest::newRow("device tag edited")
        << all << broker + device + a + b + "P\tmodbus\tdevice=plc address=2\n"
        << true << false;
    QTest::newRow("broker tags swapped") << all << broker + device + b + a + p << false << true;
    QTest::newRow("broker tag renamed")
        << all << broker + device + "A2\tmqtt\tbroker=site topic=a\n" + b + p << false << true;
    QTest::newRow("broker tag removed") << all << broker + device + a + p << false << true;
    QTest::newRow("status tag added")
        << all << "site\tbroker\tport=1884 statustag=Link\n" + device + a + b + p << false << true;
}

void TestGatewayConfig::sourceTextsTellChanges() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(bool, brokerSame);
    QFETCH(bool, deviceSame);
    QStringList errors;
    const HubConfig first = ParseHubConfig(before, &errors);
    const HubConfig second = ParseHubConfig(after, &errors);
    QCOMPARE(errors, QStringList());
    QCOMPARE(first.brokerText.size(), size_t(1));
    QCOMPARE(second.deviceText.size(), size_t(1));
    QCOMPARE(first.brokerText[0] == second.brokerText[0], brokerSame);
    QCOMPARE(first.deviceText[0] == second.deviceText[0], deviceSame);
}

void TestGatewayConfig::exampleFileReads() {
    QFile file(QStringLiteral(SVC_SOURCE_DIR "/data/plant-gateway.tags"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QStringList errors;
    const HubConfig config = ParseHubConfig(file.readAll(), &errors);
    QCOMPARE(errors, QStringList());
    QVERIFY(config.brokers.size() == 1 && config.devices.size() == 1 && !config.mqttTags.empty() &&
            !config.modbusTags.empty());
}

// The examples of the Modbus section of docs/hub-config.md, read together as one file.
void TestGatewayConfig::modbusDocExamplesRead() {
    QFile file(QStringLiteral(SVC_SOURCE_DIR "/docs/hub-config.md"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray doc = file.readAll();
    const qsizetype from = doc.indexOf("## Modbus TCP and RTU");
    const qsizetype to = doc.indexOf("\n## ", from + 1); // the next section
    QVERIFY(from >= 0 && to > from);
    const QList<QByteArray> parts = doc.mid(from, to - from).split('`');
    QByteArray examples;
    // "```" opens and closes a block: the text between is parts[i] with an empty part before.
    for (qsizetype i = 0; i + 3 < parts.size(); ++i)
        if (parts[i].isEmpty() && parts[i + 1].isEmpty() && parts[i + 2].startsWith('\n') &&
            parts[i + 3].isEmpty()) {
            examples += parts[i + 2];
            i += 3;
        }
    QStringList errors;
    const HubConfig config = ParseHubConfig(examples, &errors);
    QCOMPARE(errors, QStringList());
    QCOMPARE(config.warnings, QStringList());
    QCOMPARE(config.devices.size(), size_t(3));
    QCOMPARE(config.modbusTags.size(), size_t(12));
}

void TestGatewayConfig::refusesFaults_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");
    // Each faulty line comes after a comment, a good broker and a good device.
    const auto row = [](const char* name, const QByteArray& lines, const char* error) {
        QTest::newRow(name) << "# plant\nb\tbroker\thost=127.0.0.1\nd\tdevice\thost=127.0.0.1\n" +
                                   lines
                            << QString::fromUtf8(error);
    };
    row("unknown kind", "A\tanalog\tbase=1", "line 4: unknown kind");
    row("no kind", "Just a name", "line 4: expected name<TAB>kind<TAB>parameters");
    row("tab in text", "A\ttext\tone\ttwo", "line 4: too many tabs");
    row("unknown key of a number", "A\tnumber\tbsae=1", "line 4: unknown parameter \"bsae\"");
    row("not a number", "A\tnumber\tbase=lots", "line 4: \"base=lots\" is not a number");
    row("state without states", "A\tstate\tperiod=3", "line 4: a state tag needs states=A|B|...");
    row("unknown key", "A\tmqtt\tbroker=b topic=t retain=1",
        "line 4: unknown parameter \"retain\"");
    row("tree without filter", "t\tmqtt-tree\tbroker=b", "line 4: an mqtt-tree needs filter=");
    row("tree without broker", "t\tmqtt-tree\tfilter=#", "line 4: an mqtt-tree needs broker=");
    row("tree of an unknown broker", "t\tmqtt-tree\tbroker=nowhere filter=a/#",
        "line 4: unknown broker \"nowhere\"");
    row("# inside a filter", "t\tmqtt-tree\tbroker=b filter=a/#/b",
        "line 4: in a filter, # stands alone as its last level");
    row("# in a level", "t\tmqtt-tree\tbroker=b filter=a/b#",
        "line 4: in a filter, # stands alone as its last level");
    row("+ in a level", "t\tmqtt-tree\tbroker=b filter=a/b+/c",
        "line 4: in a filter, + stands alone as a level");
    row("comma in a prefix", "t\tmqtt-tree\tbroker=b filter=# prefix=a,b",
        "line 4: a prefix must be UTF-8 text without control characters or \",\"");
    row("a tree of no tags", "t\tmqtt-tree\tbroker=b filter=# max=0",
        "line 4: \"max=0\" must be a whole number from 1 to 100000");
    row("duplicate tree", "t\tmqtt-tree\tbroker=b filter=a/#\nt\tmqtt-tree\tbroker=b filter=b/#",
        "line 5: duplicate mqtt-tree name \"t\"");
    row("tree without a name", "\tmqtt-tree\tbroker=b filter=#",
        "line 4: an mqtt-tree needs a name");
    row("QoS 2 of a tag", "A\tmqtt\tbroker=b topic=t qos=2",
        "line 4: \"qos=2\" must be a whole number from 0 to 1");
    row("MQTT 4", "c\tbroker\tprotocol=4", "line 4: protocol must be 3.1.1 or 5");
    row("QoS of a broker", "c\tbroker\tqos=high", "line 4: \"qos=high\" must be a whole number");
    row("bad number", "A\tmodbus\tdevice=d address=ten",
        "line 4: \"address=ten\" must be a whole number");
    row("duplicate tag", "A\tnumber\nB\tnumber\nA\ttext\tx",
        "line 6: duplicate tag name \"A\" (first on line 4)");
    row("comma in name", "A,B\tmqtt\tbroker=b topic=t", "line 4: a tag name cannot hold \",\"");
    row("unknown device", "A\tmodbus\tdevice=plc9 address=1", "line 4: unknown device \"plc9\"");
    row("unknown broker", "A\tmqtt\tbroker=nowhere topic=t", "line 4: unknown broker \"nowhere\"");
    row("port out of range", "c\tbroker\tport=70000", "line 4: \"port=70000\"");
    row("poll of zero", "e\tdevice\tpoll=0", "line 4: \"poll=0\" must be seconds");
    row("wildcard topic", "A\tmqtt\tbroker=b topic=site/+/temp",
        "line 4: a topic cannot hold the wildcards");
    row("bool in a register", "A\tmodbus\tdevice=d type=bool",
        "line 4: type bool belongs to coils");
    row("unknown order", "A\tmodbus\tdevice=d order=ABDC",
        "line 4: order must be ABCD, DCBA, BADC or CDAB");
    row("past the last address", "A\tmodbus\tdevice=d address=65535 type=float32",
        "line 4: the value runs past address 65535");
    row("string past the last address", "A\tmodbus\tdevice=d address=65535 type=string length=3",
        "line 4: the value runs past address 65535");
    row("string without length", "A\tmodbus\tdevice=d type=string",
        "line 4: a string needs length= (its bytes, 1 to 250)");
    row("string longer than a request", "A\tmodbus\tdevice=d type=string length=251",
        "line 4: \"length=251\" must be a whole number from 1 to 250");
    row("length of a number", "A\tmodbus\tdevice=d type=uint32 length=4",
        "line 4: length= belongs to type string");
    row("string in word order", "A\tmodbus\tdevice=d type=string length=4 order=CDAB",
        "line 4: the order of a string is AB (first byte high) or BA");
    row("byte pair order of a number", "A\tmodbus\tdevice=d type=int32 order=BA",
        "line 4: order must be ABCD, DCBA, BADC or CDAB");
    row("bit of a coil", "A\tmodbus\tdevice=d table=coil bit=3",
        "line 4: bit= picks a bit of a register");
    row("bit of a float", "A\tmodbus\tdevice=d type=float32 bit=3",
        "line 4: bit= reads one register: leave type out (or uint16)");
    row("bit 16", "A\tmodbus\tdevice=d bit=16",
        "line 4: \"bit=16\" must be a whole number from 0 to 15");
    row("register 2xxxx", "A\tmodbus\tdevice=d register=20001",
        "line 4: \"register=20001\" must be a register in the old numbering");
    row("register 0 of the old numbering", "A\tmodbus\tdevice=d register=40000",
        "line 4: \"register=40000\" must be a register in the old numbering");
    row("register of four digits", "A\tmodbus\tdevice=d register=4001",
        "line 4: \"register=4001\" must be a register in the old numbering");
    row("register past six digits' range", "A\tmodbus\tdevice=d register=465537",
        "line 4: \"register=465537\" must be a register in the old numbering");
    row("register and table disagree", "A\tmodbus\tdevice=d register=40001 table=input",
        "line 4: register=40001 is in table holding, but table=input: give one of them");
    row("register and address disagree", "A\tmodbus\tdevice=d address=1 register=40001",
        "line 4: register=40001 is address=0 (0-based), but address=1: give one of them");
    row("serial key over TCP", "e\tdevice\thost=10.0.0.1 baud=9600",
        "line 4: baud= belongs to a serial line: give its port= as a path (port=/dev/ttyUSB0)");
    row("host of a serial line", "e\tdevice\tport=/dev/ttyUSB0 host=10.0.0.1",
        "line 4: a device on serial port /dev/ttyUSB0 takes no host=");
    row("two requests on a serial line", "e\tdevice\tport=/dev/ttyUSB0 inflight=2",
        "line 4: a serial line carries one request at a time: inflight=1");
    row("unknown parity", "e\tdevice\tport=/dev/ttyUSB0 parity=M",
        "line 4: parity must be N, E or O (none, even, odd)");
    row("no request in flight", "e\tdevice\tinflight=0",
        "line 4: \"inflight=0\" must be a whole number from 1 to 16");
    row("long pause", "e\tdevice\tpause=11", "line 4: \"pause=11\" must be seconds from 0 to 10");
    row("unit of a tag", "A\tmodbus\tdevice=d unit=256",
        "line 4: \"unit=256\" must be a whole number from 0 to 255");
    row("unknown type", "A\tmodbus\tdevice=d type=bcd64",
        "line 4: type must be bool, int16, uint16, int32, uint32, float32, int64, float64, "
        "float16, bcd16, bcd32 or string");

    // Numbers of simulated tags: decimals are whole for every kind, and every value stays
    // within 1e15, where the published text has all its digits.
    row("too many decimals", "A\tnumber\tdecimals=12",
        "line 4: \"decimals=12\" must be a whole number from 0 to 9");
    row("decimals not whole", "A\tnumber\tdecimals=2.5",
        "line 4: \"decimals=2.5\" must be a whole number from 0 to 9");
    row("decimals of a counter past int", "A\tcounter\tdecimals=1e10",
        "line 4: \"decimals=1e10\" must be a whole number from 0 to 9");
    row("decimals of a state not whole", "A\tstate\tstates=A|B decimals=1.5",
        "line 4: \"decimals=1.5\" must be a whole number from 0 to 9");
    row("huge base", "A\tnumber\tbase=1e40",
        "line 4: \"base=1e40\" must be a number from -1e15 to 1e15");
    row("huge negative start", "A\tcounter\tstart=-2e15",
        "line 4: \"start=-2e15\" must be a number from -1e15 to 1e15");
    row("huge amplitude", "A\tnumber\tamplitude=-3e16", "line 4: \"amplitude=-3e16\" must be");
    row("base and amplitude beyond 1e15", "A\tnumber\tbase=-6e14 amplitude=5e14",
        "line 4: base and amplitude (with noise) reach beyond 1e15");
    row("noise takes it beyond 1e15", "A\tnumber\tbase=5e14 amplitude=4e14 noise=0.5",
        "line 4: base and amplitude (with noise) reach beyond 1e15");
    row("negative noise", "A\tnumber\tnoise=-1", "line 4: \"noise=-1\" must be a fraction");
    row("noise above 1", "A\tnumber\tamplitude=1 noise=3", "line 4: \"noise=3\" must be");
    row("huge rate", "A\tcounter\trate=1e7", "line 4: \"rate=1e7\" must be a number from -1e6");
    row("period of zero", "A\tnumber\tperiod=0",
        "line 4: \"period=0\" must be seconds from 0.01 to 1e9");
    row("tiny period", "A\tstate\tstates=A|B period=1e-300", "line 4: \"period=1e-300\" must be");
    row("huge period", "A\tnumber\tperiod=1e300", "line 4: \"period=1e300\" must be");
    row("empty above 1", "A\tnumber\tempty=2", "line 4: \"empty=2\" must be a chance");

    // Names and values are published or logged as they are: clean UTF-8 text only, and the
    // message never quotes a control character raw.
    const char* const tagName = "line 4: a tag name must be UTF-8 text without control characters";
    row("CR in a name", "A\rB\tnumber", tagName);
    row("NUL in a name", QByteArrayLiteral("A\0B\tnumber"), tagName);
    row("ESC in a name", "A\x1B[2JB\tnumber", tagName);
    row("DEL in a name", "A\x7F\tnumber", tagName);
    row("VT in a name", "A\vB\tnumber", tagName);
    row("FF in a name", "A\fB\tnumber", tagName);
    row("C1 control in a name",
        "A\xC2\x85"
        "B\tnumber",
        tagName);
    row("invalid UTF-8 in a name", "Temp\xE9rature\tnumber", "line 4: the line is not UTF-8 text");
    row("overlong UTF-8 in a text", "A\ttext\t\xC0\xAF", "line 4: the line is not UTF-8 text");
    row("CR in a text", "A\ttext\tone\rtwo",
        "line 4: a text value must be UTF-8 text without control characters");
    row("NUL in a text", QByteArrayLiteral("A\ttext\tone\0two"),
        "line 4: a text value must be UTF-8 text without control characters");
    row("text too long", "A\ttext\t" + QByteArray(MaxValueBytes + 1, 'x'),
        "line 4: a text value must be at most 1024 bytes long");
    row("NUL in a state", QByteArrayLiteral("A\tstate\tstates=ON|O\0FF"),
        "line 4: a state must be UTF-8 text without control characters");
    row("state too long", "A\tstate\tstates=ON|" + QByteArray(MaxValueBytes + 1, 'x'),
        "line 4: a state must be at most 1024 bytes long");
    row("ESC in a broker name", "pl\x1Bnt\tbroker\thost=x",
        "line 4: a broker name must be UTF-8 text without control characters");
    row("comma in a device name", "plc,1\tdevice\thost=x",
        "line 4: a device name must be UTF-8 text without control characters or \",\"");
    row("ESC in a host", "c\tbroker\thost=a\x1B[2Jb",
        "line 4: host= must be UTF-8 text without control characters");
    row("ESC in a device host",
        "e\tdevice\thost=a\x1B"
        "b",
        "line 4: host= must be UTF-8 text without control characters");
    row("ESC in a kind",
        "A\tnum\x1B"
        "ber",
        "line 4: unknown kind \"num\\x1Bber\"");
    row("ESC in a number", "A\tnumber\tbase=1\x1B[31m",
        "line 4: \"base=1\\x1B[31m\" is not a number");

    // MQTT topics: at most 65,535 bytes of UTF-8 without NUL.
    row("topic of 65,536 bytes", "A\tmqtt\tbroker=b topic=" + QByteArray(65536, 't'),
        "line 4: a topic must be at most 65535 bytes long");
    row("NUL in a topic", QByteArrayLiteral("A\tmqtt\tbroker=b topic=site/\0/temp"),
        "line 4: a topic must be UTF-8 text without NUL");

    // Whatever goes wrong on a broker line, the password stays out of the message: nothing
    // after password= is quoted, since a password holding " word=" reads as more parameters,
    // and a password typed into passwordenv= is not quoted either.
    row("password and a bad port", "c\tbroker\tpassword=Hunter2 port=x",
        "line 4: a parameter after password= is faulty (not shown");
    row("password and an unknown key", "c\tbroker\tpassword=Hunter2 bogus=1",
        "line 4: a parameter after password= is faulty");
    row("password holding a key", "c\tbroker\tpassword=correct Hunter=staple",
        "line 4: a parameter after password= is faulty");
    row("password holding a port", "c\tbroker\tpassword=my Hunter2 port=Hunter2",
        "line 4: a parameter after password= is faulty");
    row("password holding a keepalive", "c\tbroker\tpassword=x keepalive=Hunter2",
        "line 4: a parameter after password= is faulty");
    row("a fault before the password is named", "c\tbroker\tport=x password=Hunter2",
        "line 4: \"port=x\" must be a whole number");
    // Status tags are tag names like any other.
    row("status tag duplicates a tag", "A\tnumber\nc\tdevice\tstatustag=A",
        "line 5: statustag=: duplicate tag name \"A\" (first on line 4)");
    row("tag duplicates a status tag", "c\tbroker\tstatustag=Link\nLink\ttext\tx",
        "line 5: duplicate tag name \"Link\" (first on line 4)");
    row("status tags of two sources alike", "c\tbroker\tstatustag=S\ne\tdevice\tstatustag=S",
        "line 5: statustag=: duplicate tag name \"S\" (first on line 4)");
    row("comma in a status tag", "e\tdevice\tstatustag=PLC,1",
        "line 4: statustag=: a tag name cannot hold \",\"");
    row("control character in a status tag", "c\tbroker\tstatustag=PLC\x1B",
        "line 4: statustag=: a tag name must be UTF-8 text without control characters");
    row("empty status tag", "e\tdevice\tstatustag= poll=1", "line 4: statustag= needs a tag name");
    row("password and a loose word", "c\tbroker\tloose password=Hunter2",
        "line 4: parameters must be key=value pairs");
    row("unset password variable", "c\tbroker\tpasswordenv=SVC_TEST_UNSET_VARIABLE",
        "line 4: the environment variable that passwordenv= names is not set");
    row("password typed into passwordenv", "c\tbroker\tpasswordenv=Hunter2",
        "line 4: the environment variable that passwordenv= names is not set");
}

void TestGatewayConfig::refusesFaults() {
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    QStringList errors;
    ParseHubConfig(text, &errors);
    QVERIFY2(!errors.isEmpty(), "accepted");
    const QString all = errors.join(QLatin1Char('\n'));
    QVERIFY2(errors.front().startsWith(error) &&
                 !all.contains(QStringLiteral("hunter"), Qt::CaseInsensitive),
             qPrintable(all));
    // A message is one line of the log: no control characters, whatever the file held.
    for (const QString& message : errors)
        QVERIFY2(IsCleanText(message.toUtf8()), qPrintable(message));
}

// A client certificate and its key are read when the file is: a file the hub cannot use is a
// fault of the line, said with its name, not a failed TLS handshake later on.
void TestGatewayConfig::checksClientCertificateFiles_data() {
    QTest::addColumn<QByteArray>("parameters");
    QTest::addColumn<QString>("error"); // empty: accepted
    static QTemporaryDir dir;
    const auto write = [](const char* name, const QByteArray& text) {
        QFile file(dir.filePath(QLatin1String(name)));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
    };
    write("cert.pem", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
    write("key.pem", "-----BEGIN PRIVATE KEY-----\nMIGH\n-----END PRIVATE KEY-----\n");
    write("locked.key", "-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIH\n-----END ENCRYPTED "
                        "PRIVATE KEY-----\n");
    write("empty.pem", "");
    const QByteArray folder = QFile::encodeName(dir.path());
    const QByteArray cert = " certfile=" + folder + "/cert.pem";
    const QByteArray key = " keyfile=" + folder + "/key.pem";
    const auto row = [](const char* name, const QByteArray& parameters, const QString& error) {
        QTest::newRow(name) << parameters << error;
    };
    const QString at = QString::fromUtf8(folder);
    row("certificate and key", "cafile=/etc/ca.pem" + cert + key, QString());
    row("certificate without key", "cafile=/etc/ca.pem" + cert,
        QStringLiteral("certfile= and keyfile= go together"));
    row("key without certificate", "cafile=/etc/ca.pem" + key,
        QStringLiteral("certfile= and keyfile= go together"));
    row("without a CA", cert + key, QStringLiteral("certfile= and keyfile= need cafile="));
    row("missing certificate", "cafile=/etc/ca.pem certfile=" + folder + "/gone.pem" + key,
        QStringLiteral("certfile %1/gone.pem does not exist").arg(at));
    row("folder as key", "cafile=/etc/ca.pem" + cert + " keyfile=" + folder,
        QStringLiteral("keyfile %1 is a folder, not a file").arg(at));
    row("device as key", "cafile=/etc/ca.pem" + cert + " keyfile=/dev/zero",
        QStringLiteral("keyfile /dev/zero is not a regular file"));
    row("empty certificate", "cafile=/etc/ca.pem certfile=" + folder + "/empty.pem" + key,
        QStringLiteral("certfile %1/empty.pem holds no certificate (PEM)").arg(at));
    row("key as certificate", "cafile=/etc/ca.pem certfile=" + folder + "/key.pem" + key,
        QStringLiteral("certfile %1/key.pem holds no certificate (PEM)").arg(at));
    row("certificate as key", "cafile=/etc/ca.pem" + cert + " keyfile=" + folder + "/cert.pem",
        QStringLiteral("keyfile %1/cert.pem holds no private key (PEM)").arg(at));
    row("key with a passphrase", "cafile=/etc/ca.pem" + cert + " keyfile=" + folder + "/locked.key",
        QStringLiteral("keyfile %1/locked.key is protected by a passphrase").arg(at));
    // Nothing after password= is quoted, whatever it was taken for.
    row("a bad file after the password", "cafile=/etc/ca.pem password=x certfile=/Hunter2" + key,
        QStringLiteral("a parameter after password= is faulty"));
}

void TestGatewayConfig::checksClientCertificateFiles() {
    QFETCH(QByteArray, parameters);
    QFETCH(QString, error);
    QStringList errors;
    const HubConfig config = ParseHubConfig("b\tbroker\t" + parameters + "\n", &errors);
    if (error.isEmpty()) {
        QCOMPARE(errors, QStringList());
        QVERIFY(config.brokers.at(0).certFile.endsWith(QLatin1String("/cert.pem")) &&
                config.brokers.at(0).keyFile.endsWith(QLatin1String("/key.pem")));
    } else {
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.front().startsWith(QStringLiteral("line 1: ") + error) &&
                     !errors.front().contains(QLatin1String("Hunter")),
                 qPrintable(errors.front()));
    }
}

// The edges of what the file takes: refusing these would take good plants away.
void TestGatewayConfig::acceptsLimits_data() {
    QTest::addColumn<QByteArray>("line");
    const auto row = [](const char* name, const QByteArray& line) { QTest::newRow(name) << line; };
    row("topic of 65,535 bytes", "A\tmqtt\tbroker=b topic=" + QByteArray(65535, 't'));
    row("UTF-8 topic", "A\tmqtt\tbroker=b topic=usine/t\xC3\xA9mp\xC3\xA9rature");
    row("UTF-8 name", "Temp\xC3\xA9rature \xC2\xB0"
                      "C\tnumber\tbase=20");
    row("empty name", "\tnumber");
    row("base at the limit", "A\tnumber\tbase=-1e15 decimals=9");
    row("base and amplitude at the limit", "A\tnumber\tbase=5e14 amplitude=-2.5e14 noise=1");
    row("counter at the limits", "A\tcounter\tstart=1e15 rate=-1e6");
    row("shortest and longest period", "A\tstate\tstates=A|B period=0.01\n"
                                       "B\tnumber\tperiod=1e9");
    row("whole decimals written as such", "A\tnumber\tdecimals=9\nB\tmqtt\tbroker=b topic=t "
                                          "decimals=0");
    row("text of 1024 bytes", "A\ttext\t" + QByteArray(MaxValueBytes, 'x'));
    row("states of 1024 bytes", "A\tstate\tstates=" + QByteArray(MaxValueBytes, 'x') + "|" +
                                    QByteArray(MaxValueBytes, 'y'));
    row("a comment that is not UTF-8", "# Temp\xE9rature\nA\tnumber");
    row("password alone", "c\tbroker\tuser=u password=pass word with blanks");
}

void TestGatewayConfig::acceptsLimits() {
    QFETCH(QByteArray, line);
    QStringList errors;
    const HubConfig config = ParseHubConfig("b\tbroker\thost=127.0.0.1\n" + line + "\n", &errors);
    QCOMPARE(errors, QStringList());
    QVERIFY(!config.tags.empty() || config.brokers.size() == 2);
}

// The text of numbers on the wire: rounding, signs and what cannot be published.
void TestGatewayConfig::readsOldNumbering_data() {
    QTest::addColumn<QByteArray>("keys");
    QTest::addColumn<int>("table");
    QTest::addColumn<int>("address");
    QTest::addColumn<QString>("warning");
    using T = ModbusTable;
    const auto row = [](const char* keys, T table, int address, const char* warning = "") {
        QTest::newRow(keys) << QByteArray(keys) << int(table) << address << QString(warning);
    };
    row("register=40001", T::HoldingRegister, 0);
    row("register=49999", T::HoldingRegister, 9998);
    row("register=30010", T::InputRegister, 9);
    row("register=10001", T::DiscreteInput, 0);
    row("register=00005", T::Coil, 4);
    row("register=400001", T::HoldingRegister, 0);
    row("register=465536", T::HoldingRegister, 65535);
    row("register=300100", T::InputRegister, 99);
    row("register=40011 table=holding address=10", T::HoldingRegister, 10);
    // A plain address that looks like the old numbering of its own table is kept, with a
    // warning that names the other key.
    row("address=40001", T::HoldingRegister, 40001,
        "line 2: address=40001 is 0-based, as sent in requests; if it is register 40001 of "
        "the old numbering, write register=40001 instead (it is address=0 of table holding)");
    row("table=input address=30005", T::InputRegister, 30005,
        "line 2: address=30005 is 0-based, as sent in requests; if it is register 30005 of "
        "the old numbering, write register=30005 instead (it is address=4 of table input)");
    row("table=input address=40001", T::InputRegister, 40001);
    row("address=9999", T::HoldingRegister, 9999);
    row("address=50000", T::HoldingRegister, 50000);
}

void TestGatewayConfig::readsOldNumbering() {
    QFETCH(QByteArray, keys);
    QFETCH(int, table);
    QFETCH(int, address);
    QFETCH(QString, warning);
    QStringList errors;
    const HubConfig config =
        ParseHubConfig("d\tdevice\thost=127.0.0.1\nA\tmodbus\tdevice=d " + keys + '\n', &errors);
    QCOMPARE(errors, QStringList());
    QCOMPARE(config.modbusTags.size(), size_t(1));
    QCOMPARE(int(config.modbusTags[0].table), table);
    QCOMPARE(config.modbusTags[0].address, address);
    QCOMPARE(config.warnings, warning.isEmpty() ? QStringList() : QStringList{warning});
}

void TestGatewayConfig::readsSerialLines() {
    QStringList errors;
    const HubConfig config = ParseHubConfig(
        "bus\tdevice\tport=/dev/ttyUSB0 baud=9600 parity=odd databits=7 stopbits=2 unit=4 "
        "pause=0.05\n"
        "tcp\tdevice\thost=10.0.0.9 port=5020 inflight=8\n"
        "A\tmodbus\tdevice=bus address=1 unit=7\n"
        "B\tmodbus\tdevice=bus address=2\n",
        &errors);
    QCOMPARE(errors, QStringList());
    const ModbusDevice& bus = config.devices[0];
    QCOMPARE(std::tie(bus.serialPort, bus.baudRate, bus.parity, bus.dataBits, bus.stopBits,
                      bus.unit, bus.pauseMs, bus.inFlight),
             std::tuple(QString("/dev/ttyUSB0"), 9600, 'O', 7, 2, 4, 50, 0));
    const ModbusDevice& tcp = config.devices[1];
    QCOMPARE(std::tie(tcp.serialPort, tcp.host, tcp.port, tcp.inFlight),
             std::tuple(QString(), QString("10.0.0.9"), quint16(5020), 8));
    // A tag's own unit, or the device's (-1 until the source reads it).
    QCOMPARE(config.modbusTags[0].unit, 7);
    QCOMPARE(config.modbusTags[1].unit, -1);
}

void TestGatewayConfig::namesExceptions_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    const auto row = [](int code, const char* text) {
        QTest::newRow(text) << code << QString::fromUtf8(text);
    };
    row(1, "exception 01, illegal function");
    row(2, "exception 02, illegal data address");
    row(3, "exception 03, illegal data value");
    row(4, "exception 04, server device failure");
    row(5, "exception 05, acknowledge");
    row(6, "exception 06, server device busy");
    row(8, "exception 08, memory parity error");
    row(10, "exception 0A, gateway path unavailable");
    row(11, "exception 0B, gateway target device failed to respond");
    row(9, "exception 09, an exception the protocol does not define");
    row(200, "exception C8, an exception the protocol does not define");
}

void TestGatewayConfig::namesExceptions() {
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(ModbusExceptionText(code), text);
}

void TestGatewayConfig::formatsNumbers_data() {
    QTest::addColumn<long double>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QByteArray>("text");
    const auto row = [](const char* name, long double value, int decimals, const char* text) {
        QTest::newRow(name) << value << decimals << QByteArray(text);
    };
    row("halves away from zero", 42.125L, 2, "42.13");
    row("negative halves away from zero", -42.125L, 2, "-42.13");
    row("half to a whole number", 2.5L, 0, "3");
    row("negative half to a whole number", -2.5L, 0, "-3");
    row("rounds to zero without sign", -0.004L, 2, "0.00");
    row("negative zero", -0.0L, 1, "0.0");
    row("decimals padded", 7.0L, 3, "7.000");
    row("small fraction", 0.05L, 3, "0.050");
    row("int64 past 2^53 exact", 9007199254740993.0L, 0, "9007199254740993");
    row("negative int64 past 2^53 exact", -9007199254740993.0L, 0, "-9007199254740993");
    row("large int64 exact", 1234567890123456789.0L, 0, "1234567890123456789");
    row("float64 past 2^53 with decimals", 12345678901234567.0L, 2, "12345678901234600.00");
    row("1e20", 1e20L, 0, "100000000000000000000");
    row("1e20 with decimals", 1e20L, 2, "100000000000000000000.00");
    row("float64 beyond 2^63", static_cast<long double>(123456789012345678901.0), 0,
        "123456789012346000000");
    row("1e21 is not published", 1e21L, 0, "");
    row("-1e21 is not published", -1e21L, 3, "");
    row("largest float64 is not published", static_cast<long double>(1.7976931348623157e308), 0,
        "");
    row("infinity is not published", std::numeric_limits<long double>::infinity(), 1, "");
    row("NaN is not published", std::numeric_limits<long double>::quiet_NaN(), 1, "");
    row("1e15 with nine decimals", 1e15L, 9, "1000000000000000.000000000");
}

void TestGatewayConfig::formatsNumbers() {
    QFETCH(long double, value);
    QFETCH(int, decimals);
    QFETCH(QByteArray, text);
    const QByteArray written = FormatNumber(value, decimals);
    QCOMPARE(written, text);
    QVERIFY(written.size() <= MaxNumberBytes);
}

void TestGatewayConfig::groupsReads_data() {
    // Tags as "table:address:type ..."; requests as "table:start+count ...".
    QTest::addColumn<QString>("tags");
    QTest::addColumn<int>("maxGap");
    QTest::addColumn<QString>("requests");

    QTest::newRow("neighbours share one request")
        << "holding:3:uint16 holding:0:float32 holding:2:int16" << 0 << "holding:0+4";
    QTest::newRow("overlapping values") << "input:10:float64 input:12:uint16" << 0 << "input:10+4";
    QTest::newRow("gap within limit")
        << "holding:0:uint16 holding:10:uint16" << 9 << "holding:0+11";
    QTest::newRow("gap beyond limit")
        << "holding:0:uint16 holding:10:uint16" << 8 << "holding:0+1 holding:10+1";
    QTest::newRow("tables never mix")
        << "holding:0:uint16 input:1:uint16 coil:2:bool" << 100 << "coil:2+1 input:1+1 holding:0+1";
    QTest::newRow("125 registers at most")
        << "holding:0:uint16 holding:123:float32 holding:124:uint16 holding:125:uint16" << 200
        << "holding:0+125 holding:125+1";
    QTest::newRow("a value never split")
        << "holding:0:uint16 holding:124:float32" << 200 << "holding:0+1 holding:124+2";
    QTest::newRow("2000 bits at most")
        << "coil:0:bool coil:1999:bool coil:2000:bool" << 2000 << "coil:0+2000 coil:2000+1";
}

void TestGatewayConfig::groupsReads() {
    QFETCH(QString, tags);
    QFETCH(int, maxGap);
    QFETCH(QString, requests);
    static const QStringList tables{"coil", "discrete", "input", "holding"};
    static const QStringList types{"bool",   "int16",   "uint16", "int32",
                                   "uint32", "float32", "int64",  "float64"};
    std::vector<ModbusTag> list;
    for (const QString& item : tags.split(QLatin1Char(' '))) {
        const QStringList parts = item.split(QLatin1Char(':'));
        list.push_back({.table = ModbusTable(tables.indexOf(parts[0])),
                        .address = parts[1].toInt(),
                        .type = ModbusType(types.indexOf(parts[2]))});
    }
    QStringList got;
    std::vector<int> served(list.size(), 0);
    for (const ModbusRead& read : PlanModbusReads(list, maxGap)) {
        got << QStringLiteral("%1:%2+%3")
                   .arg(tables[int(read.table)])
                   .arg(read.start)
                   .arg(read.count);
        for (size_t t : read.tags) {
            ++served[t];
            QVERIFY(list[t].address >= read.start);
            QVERIFY(list[t].address + ModbusWidth(list[t].type) <= read.start + read.count);
        }
    }
    QCOMPARE(got.join(QLatin1Char(' ')), requests);
    QCOMPARE(served, std::vector<int>(list.size(), 1));
}

// Every type in every word order is decoded against a real device in test_hub_sources; these
// rows are the cases a device there does not give: NaN, rounding, a value past 2^53, bad BCD
// digits, the edges of half precision, strings with padding and bytes that are not text.
// "none" is a value the registers do not hold (published empty, quality invalid).
void TestGatewayConfig::decodesRegisters_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("order");
    QTest::addColumn<QList<quint16>>("words");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<int>("extra"); // the bit of a register, or the bytes of a string
    QTest::addColumn<QByteArray>("text");

    using T = ModbusType;
    using O = WordOrder;
    auto row = [](const char* name, T type, O order, QList<quint16> words, int decimals,
                  const char* text, int extra = -1) {
        QTest::newRow(name) << int(type) << int(order) << words << decimals << extra
                            << QByteArray(text);
    };
    row("int32 DCBA", T::Int32, O::DCBA, {0xEB32, 0xA4F8}, 0, "-123456789");
    row("float32 CDAB", T::Float32, O::CDAB, {0x0000, 0xC148}, 1, "-12.5");
    row("int64 past 2^53 ABCD", T::Int64, O::ABCD, {0xFFDF, 0xFFFF, 0xFFFF, 0xFFFF}, 0,
        "-9007199254740993");
    row("int64 largest", T::Int64, O::ABCD, {0x7FFF, 0xFFFF, 0xFFFF, 0xFFFF}, 0,
        "9223372036854775807");
    row("int64 most negative", T::Int64, O::ABCD, {0x8000, 0, 0, 0}, 0, "-9223372036854775808");
    row("float64 DCBA", T::Float64, O::DCBA, {0, 0, 0, 0xF83F}, 0, "2"); // 1.5 rounds up
    row("float32 NaN", T::Float32, O::ABCD, {0x7FC0, 0x0000}, 1, "none");
    row("float64 infinity", T::Float64, O::ABCD, {0x7FF0, 0, 0, 0}, 1, "none");
    row("bool", T::Bool, O::ABCD, {1}, 0, "1");

    row("bit 0", T::Uint16, O::ABCD, {0x0001}, 0, "1", 0);
    row("bit 15", T::Uint16, O::ABCD, {0x8000}, 0, "1", 15);
    row("bit clear among set ones", T::Uint16, O::ABCD, {0xFFF7}, 0, "0", 3);
    row("bit of swapped bytes", T::Uint16, O::BADC, {0x0001}, 0, "1", 8);

    row("bcd16", T::Bcd16, O::ABCD, {0x1234}, 0, "1234");
    row("bcd16 largest", T::Bcd16, O::ABCD, {0x9999}, 1, "9999.0");
    row("bcd16 digit above 9", T::Bcd16, O::ABCD, {0x12A4}, 0, "none");
    row("bcd16 swapped bytes", T::Bcd16, O::BADC, {0x3412}, 0, "1234");
    row("bcd32", T::Bcd32, O::ABCD, {0x0012, 0x3456}, 0, "123456");
    row("bcd32 low register first", T::Bcd32, O::CDAB, {0x5678, 0x1234}, 0, "12345678");
    row("bcd32 bad digit in the low register", T::Bcd32, O::ABCD, {0x0000, 0x000F}, 0, "none");

    row("float16 one", T::Float16, O::ABCD, {0x3C00}, 1, "1.0");
    row("float16 minus two", T::Float16, O::ABCD, {0xC000}, 0, "-2");
    row("float16 largest", T::Float16, O::ABCD, {0x7BFF}, 0, "65504");
    row("float16 a third", T::Float16, O::ABCD, {0x3555}, 4, "0.3333");
    row("float16 smallest subnormal", T::Float16, O::ABCD, {0x0001}, 9, "0.000000060");
    row("float16 swapped bytes", T::Float16, O::BADC, {0x003C}, 0, "1");
    row("float16 infinity", T::Float16, O::ABCD, {0x7C00}, 0, "none");
    row("float16 NaN", T::Float16, O::ABCD, {0x7E00}, 0, "none");

    row("string", T::String, O::ABCD, {0x4142, 0x4344, 0x4500}, 0, "ABCDE", 5);
    row("string padded with NULs and blanks", T::String, O::ABCD, {0x4142, 0x2000, 0x0000}, 0, "AB",
        6);
    row("string with the first byte low", T::String, O::BADC, {0x4241, 0x4443}, 0, "ABCD", 4);
    row("odd length leaves the last byte", T::String, O::ABCD, {0x4142, 0x4344}, 0, "ABC", 3);
    row("leading blanks stay", T::String, O::ABCD, {0x2041}, 0, " A", 2);
    row("control character becomes a blank", T::String, O::ABCD, {0x4109, 0x4200}, 0, "A B", 4);
    row("not UTF-8", T::String, O::ABCD, {0x41FF}, 0, "A\xEF\xBF\xBD", 2);
    row("only NULs", T::String, O::ABCD, {0, 0}, 0, "", 4);
}

void TestGatewayConfig::decodesRegisters() {
    QFETCH(int, type);
    QFETCH(int, order);
    QFETCH(QList<quint16>, words);
    QFETCH(int, decimals);
    QFETCH(int, extra);
    QFETCH(QByteArray, text);
    ModbusTag tag{.type = ModbusType(type), .order = WordOrder(order), .decimals = decimals};
    (tag.type == ModbusType::String ? tag.length : tag.bit) = extra;
    QCOMPARE(ModbusWidth(tag), int(words.size()));
    QCOMPARE(ModbusTagText(tag, words.constData()).value_or("none"), text);
}

void TestGatewayConfig::takesMqttValues_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<qsizetype>("tooLong");
    QTest::addColumn<MqttValue::Fault>("fault");
    const auto row = [](const char* name, const char* json, int decimals, double scale,
                        const QByteArray& payload, const QByteArray& value, qsizetype tooLong = 0,
                        MqttValue::Fault fault = MqttValue::Fault::None) {
        QTest::newRow(name) << QString::fromUtf8(json) << decimals << scale << payload << value
                            << tooLong << fault;
    };
    // An empty value with the reason it is empty: the tag's quality says so.
    const auto fault = [&row](const char* name, const char* json, int decimals,
                              const QByteArray& payload, MqttValue::Fault why) {
        row(name, json, decimals, 1, payload, "", 0, why);
    };
    using Fault = MqttValue::Fault;
    row("text as it came", "", -1, 1, "RUNNING, line 3", "RUNNING, line 3");
    row("tabs and line breaks become blanks", "", -1, 1, "a\tb\r\nc", "a b  c");
    row("number with decimals", "", 2, 1, " 21.456 ", "21.46");
    row("scaled", "", 1, 0.1, "1234", "123.4");
    fault("not a number is empty", "", 1, "n/a", Fault::NotANumber);
    fault("empty payload is no number", "", 0, "", Fault::NotANumber);
    fault("number too large to publish", "", 0, "1e308", Fault::NotANumber);
    row("empty payload is an empty text", "", -1, 1, "", "");
    row("empty string field is an empty text", "s", -1, 1, R"({"s": ""})", "");
    fault("empty string field is no number", "s", 1, R"({"s": ""})", Fault::NotANumber);
    fault("object field", "o", -1, R"({"o": {"v": 1}})", Fault::NotText);
    fault("array field", "o", 2, R"({"o": [1]})", Fault::NotText);
    fault("missing array element", "a.2", -1, R"({"a": [1, 2]})", Fault::NoField);
    fault("path through a number", "a.b", -1, R"({"a": 5})", Fault::NoField);
    row("json field", "value", -1, 1, R"({"value": 21.5})", "21.5");
    row("nested json field", "data.temp", 1, 1, R"({"data": {"temp": 7, "rh": 40}})", "7.0");
    row("json array element", "data.1", -1, 1, R"({"data": [5, 6]})", "6");
    row("array at the top", "1.v", -1, 1, R"([{"v": 1}, {"v": true}])", "1");
    fault("missing field is empty", "data.hum", -1, R"({"data": {"temp": 7}})", Fault::NoField);
    row("position in an object is a key", "data.0", -1, 1, R"({"data": {"0": "zero"}})", "zero");
    fault("key in an array is nothing", "data.x", -1, R"({"data": [1]})", Fault::NoField);
    fault("not json is empty", "value", -1, "21.5", Fault::NotJson);
    fault("broken after the field is empty", "value", -1, R"({"value": 1, "x": [})",
          Fault::NotJson);
    fault("too deep is empty", "a", -1,
          R"({"a": 1, "b": )" + QByteArray(1024, '[') + QByteArray(1024, ']') + "}",
          Fault::NotJson);
    row("deep enough", "a", -1, 1,
        R"({"a": 1, "b": )" + QByteArray(1023, '[') + QByteArray(1023, ']') + "}", "1");
    row("byte order mark", "a", -1, 1, "\xEF\xBB\xBF{\"a\": 2}", "2");
    fault("last of a repeated key", "a.b", -1, R"({"a": {"b": 1}, "a": {"c": 2}})", Fault::NoField);
    row("last of a repeated key inside", "a.b", -1, 1, R"({"a": {"b": 1, "b": "two"}})", "two");
    row("escaped key", "café", -1, 1, R"({"caf\u00e9": "ok"})", "ok");
    row("exponent", "n", -1, 1, R"({"n": 25e-1})", "2.5");
    row("minus zero", "n", -1, 1, R"({"n": -0.0})", "0");
    row("true and false", "b.1", -1, 1, R"({"b": [true, false]})", "0");
    fault("null is empty", "n", 2, R"({"n": null})", Fault::NotText);
    row("number text with decimals", "n", 1, 1, R"({"n": " 3.26"})", "3.3");
    // Every value is clean text: control characters become blanks, invalid UTF-8 U+FFFD,
    // also when they come as escapes in a JSON string.
    row("NUL and controls in a payload", "", -1, 1, QByteArray("a\0b\x01\x7F", 5), "a b  ");
    row("C1 control", "", -1, 1, "x\xC2\x85y", "x y");
    row("invalid UTF-8", "", -1, 1, "\xFF\xC3(ok", "\xEF\xBF\xBD\xEF\xBF\xBD(ok");
    row("NUL escape in JSON", "s", -1, 1, R"({"s": "a\u0000b\tc\n"})", "a b c ");
    row("escapes in JSON", "s", -1, 1, R"({"s": "\u00e9\ud83d\ude00 \/\""})",
        "\xC3\xA9\xF0\x9F\x98\x80 /\"");
    row("lone surrogate in JSON", "s", -1, 1, R"({"s": "\ud800!"})", "?!");
    // Values longer than MaxValueBytes are published empty.
    row("longest value", "", -1, 1, QByteArray(MaxValueBytes, 'x'), QByteArray(MaxValueBytes, 'x'));
    row("value too long", "", -1, 1, QByteArray(MaxValueBytes + 1, 'x'), "", MaxValueBytes + 1);
    row("too long once cleaned", "", -1, 1, QByteArray(400, '\xFF'), "", 1200);
    row("fits once cleaned", "", -1, 1, QByteArray(1022, 'x') + "\xC2\x85\xC2\x85",
        QByteArray(1022, 'x') + "  ");
    row("far too long to clean", "", -1, 1, QByteArray(2049, 'x'), "", 2049);
    row("json field too long", "s", -1, 1, R"({"n": 1, "s": ")" + QByteArray(2000, 'y') + "\"}", "",
        2000);
    row("escaped json field that fits", "s", -1, 1,
        R"({"s": ")" + QByteArray("\\u0041").repeated(1024) + "\"}", QByteArray(1024, 'A'));
    row("escaped json field too long", "s", -1, 1,
        R"({"s": ")" + QByteArray("\\u0041").repeated(1000) + QByteArray(25, 'A') + "\"}", "",
        1025);
    // Not decoded at all: its length is given as written.
    row("far too long escaped json field", "s", -1, 1,
        R"({"s": ")" + QByteArray("\\u0041").repeated(1025) + "\"}", "", 6150);
    row("number text too long", "", 2, 1, "1" + QByteArray(1100, '0'), "", 1101);
    row("short field of a long payload", "n", 0, 1,
        R"({"big": ")" + QByteArray(100000, 'z') + R"(", "n": 4})", "4");
}

void TestGatewayConfig::takesMqttValues() {
    QFETCH(QString, json);
    QFETCH(int, decimals);
    QFETCH(double, scale);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, value);
    QFETCH(qsizetype, tooLong);
    QFETCH(MqttValue::Fault, fault);
    MqttTag tag;
    tag.jsonPath = json;
    tag.decimals = decimals;
    tag.scale = scale;
    const MqttValue read = MqttTagValue(tag, payload);
    QCOMPARE(read.text, value);
    QCOMPARE(read.tooLong, tooLong);
    QCOMPARE(read.fault, fault);
}

// The tags of one topic are read together, in one pass over a JSON payload; each gets what it
// would get alone, whatever paths the others follow.
void TestGatewayConfig::readsEveryTagOfATopic() {
    const QByteArray payload = R"({"a": {"b": [10, {"c": "x"}], "a": 1}, "a2": 2, "": {"": 3}})";
    std::vector<MqttTag> tags;
    for (const char* path : {"a.b.1.c", "a.b.0", "a.a", "a", "a.b.1.c", "", ".", "a2", "a.b.2"}) {
        MqttTag tag;
        tag.jsonPath = QString::fromUtf8(path);
        tags.push_back(tag);
    }
    tags.back().decimals = 1;
    std::vector<MqttValue> values;
    MqttTopicReader(tags).Read(payload, values);
    QStringList got;
    for (const MqttValue& value : values)
        got << QString::fromUtf8(value.text);
    QCOMPARE(got, (QStringList{"x", "10", "1", "", "x", QString::fromUtf8(payload), "3", "2", ""}));
}

// GETSTATUS carries each live tag's quality as LiveValues holds it, good for simulated tags
// (even one whose simulated value is empty), one line per tag; moving the values to new slots
// moves their qualities and times with them.
void TestGatewayConfig::statusAnswerGivesEveryQuality() {
    LiveValues live;
    live.Reset({0, 0, 0, 0, 0, 1, 0});
    live.Set(0, "1.5");
    live.Fail(1, Quality::Offline);
    live.Fail(2, Quality::Refused);
    live.Fail(3, Quality::Invalid);
    live.Set(5, "old");          // stale after 1 ms
    live.Fail(6, Quality::Good); // a good empty value is no good: invalid
    std::vector<TagDef> tags;
    const auto add = [&tags](const char* name, qsizetype slot) {
        TagDef tag;
        tag.name = name;
        tag.kind = slot >= 0 ? TagDef::Kind::Live : TagDef::Kind::Number;
        tag.slot = slot;
        tag.empty = slot < 0 ? 1 : 0; // a simulated tag that is always empty is still good
        tags.push_back(tag);
    };
    for (const auto& [name, slot] : std::initializer_list<std::pair<const char*, qsizetype>>{
             {"Sim", -1}, {"A", 0}, {"B", 1}, {"C", 2}, {"D", 3}, {"E", 4}, {"F", 5}, {"G", 6}})
        add(name, slot);
    TagTable table;
    table.SetTags(tags, 1);
    table.SetLiveValues(&live);
    QTRY_COMPARE(live.QualityOf(5), Quality::Stale);
    QCOMPARE(table.Answer("GETSTATUS"), QByteArray("Sim,good\nA,good\nB,offline\nC,refused\n"
                                                   "D,invalid\nE,waiting\nF,stale\nG,invalid"));
    QCOMPARE(table.ValuesAnswer(0), QByteArray("Sim,\tA,1.5\tB,\tC,\tD,\tE,\tF,\tG,"));

    // Slots 0 and 2 swap and a new one comes first; the others go.
    live.Remap({-1, 2, 99, 0}, {0, 0, 0, 0});
    QCOMPARE(live.Count(), qsizetype(4));
    QCOMPARE((std::vector<Quality>{live.QualityOf(0), live.QualityOf(1), live.QualityOf(2),
                                   live.QualityOf(3)}),
             (std::vector<Quality>{Quality::Waiting, Quality::Refused, Quality::Waiting,
                                   Quality::Good}));
    QCOMPARE(live.Current(3), QByteArray("1.5"));
    QCOMPARE(live.TotalBytes(), qsizetype(3));
    TagTable empty;
    QCOMPARE(empty.Answer("GETSTATUS"), QByteArray());
    QCOMPARE(empty.Answer("getstatus"), QByteArray());
}

QTEST_GUILESS_MAIN(TestGatewayConfig)
#include "test_gateway_config.moc"
